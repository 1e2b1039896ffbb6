function [F, silent, fps] = speechFeatures(wavFile, nBands)
%SPEECHFEATURES  Per-frame spectral band energies of a speech recording.
%
%   [F, silent, fps] = speechFeatures(WAVFILE)
%   [F, silent, fps] = speechFeatures(WAVFILE, NBANDS)
%
%   Cuts the recording into frames of 40 ms every 20 ms (Hann window),
%   sums the power spectrum of each frame into NBANDS bands (default 20)
%   spaced evenly on the mel scale from 100 Hz to 7 kHz, and compresses
%   the band energies logarithmically. Each band's mean over the speech
%   frames is then removed, which takes away most of the speaker's and the
%   channel's long-term spectral colour, and the result is shifted and
%   clipped to be non-negative: F is NBANDS x n, ready for prepFuzzy.
%
%   silent (1 x n logical) marks frames more than 35 dB below the loudest
%   frame; their features are set to zero. fps is the frame rate (50).

  if nargin < 2
    nBands = 20;
  end
  [x, fs] = audioread(wavFile);
  x = mean(x, 2);
  win = round(0.040 * fs);
  hop = round(0.020 * fs);
  fps = fs / hop;
  n = floor((numel(x) - win) / hop) + 1;
  idx = (1:win).' + (0:n-1) * hop;
  w = 0.5 - 0.5 * cos(2 * pi * (0:win-1).' / win);
  nfft = 2 ^ nextpow2(win);
  P = abs(fft(x(idx) .* w, nfft)) .^ 2;
  P = P(1:nfft/2 + 1, :);
  f = (0:nfft/2).' * fs / nfft;

  mel = @(hz) 2595 * log10(1 + hz / 700);
  edges = linspace(mel(100), mel(7000), nBands + 1);
  band = discretize(mel(f), edges);   % NaN outside 100 Hz .. 7 kHz
  E = zeros(nBands, n);
  for b = 1:nBands
    E(b, :) = sum(P(band == b, :), 1);
  end

  frameEnergy = sum(E, 1);
  silent = 10 * log10(frameEnergy + realmin) < 10 * log10(max(frameEnergy)) - 35;
  Lg = log10(E + 1e-6 * max(E(:)));
  Lg = Lg - mean(Lg(:, ~silent), 2);
  F = max(Lg + 1.5, 0);
  F(:, silent) = 0;
end

function k = discretize(v, edges)
  k = nan(size(v));
  for i = 1:numel(edges) - 1
    k(v >= edges(i) & v < edges(i + 1)) = i;
  end
end
