"""The package's errors and warnings, beneath both the module calls
(:mod:`somri._api`) and the options (:mod:`somri.options`), so that the
imports run one way: ``_api`` -> ``options`` -> ``_errors``.

The classes are the call layer's: they are published as ``somri._api.X``
(and ``somri.X``), the name tracebacks and pickles have always given them.
"""

from __future__ import annotations

__all__ = ["SomriError", "SomriWarning", "InexactResultWarning", "OffsetAtTWarning", "SlackCapWarning"]


class SomriError(ValueError):
    """An error of a module (or of the argument conversion before it).

    ``identifier`` is the module's error identifier ("" when the module gave
    none, e.g. "S1 must be a real 2D matrix."); conversion errors of this
    package use ``"<module>:badInput"``. ``str(err)`` is the message.
    """

    def __init__(self, message: str, identifier: str = ""):
        super().__init__(message)
        self.identifier = identifier
        self.message = message


class SomriWarning(UserWarning):
    """A warning of the package or of a module (a module's host warning, such
    as ``<module>:unknownOption``, arrives as this class; ``identifier``
    holds its identifier)."""

    def __init__(self, message: str, identifier: str = ""):
        super().__init__(message)
        self.identifier = identifier


class InexactResultWarning(SomriWarning):
    """Some results of a search are not exact: the search stopped (iteration
    or memory limit) before it proved them best, so they carry a
    ``lower_bound`` and no ``distance``."""


class OffsetAtTWarning(SomriWarning):
    """A result's begins (or ends) lie exactly T frames apart: it sits at the
    edge of the candidates the offset parameter T admits (begins within T
    frames of one another, ends within T, lengths L to L + T), so a pair
    further apart, possibly a better one, was not searched; a larger T may
    find it."""


class SlackCapWarning(SomriWarning):
    """A ``longest`` result has a segment of the greatest length the
    candidates admit (L + slack, or L + T without ``max_offset``): the
    stretch may go on beyond it, cut at that cap; a larger ``slack`` (or
    ``T``) may find more of it."""


for _cls in (SomriError, SomriWarning, InexactResultWarning, OffsetAtTWarning, SlackCapWarning):
    _cls.__module__ = "somri._api"
del _cls
