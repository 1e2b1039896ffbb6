// The default memory limit of one best-first search's queues: half of the
// memory that this process may still take, as the system reports it when
// the queue first needs more than 16 MiB (Rounds reads it then, and holds
// the queue to at least that much).
//
// What the process may still take is the least of
// - the memory the kernel could hand out without swapping (MemAvailable of
//   /proc/meminfo; where that cannot be read, the physical memory,
//   sysconf(_SC_PHYS_PAGES));
// - for every memory cgroup the process belongs to, and each of its
//   ancestors, the limit less the usage (cgroup v2 memory.max and
//   memory.current; v1 memory.limit_in_bytes and memory.usage_in_bytes),
//   where the usage leaves out the inactive file cache (memory.stat
//   inactive_file / total_inactive_file), which the kernel reclaims before
//   it kills;
// - the address-space limit (RLIMIT_AS, `ulimit -v`) less the address space
//   in use (/proc/self/statm), and likewise the data limit (RLIMIT_DATA,
//   `ulimit -d`) less the data in use.
// Half of it leaves the other half to the rest of the process (the host, its
// other variables) and to the other processes of the machine or container.
//
// Reading the system decides nothing about a search that stays below the
// limit: it only chooses where a search that would outgrow it ends.
#ifndef SOMRI_SEARCH_MEMORY_LIMIT_H
#define SOMRI_SEARCH_MEMORY_LIMIT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#define SOMRI_HAVE_POSIX_LIMITS 1
#endif

namespace somri {

namespace memlimit {

constexpr std::uint64_t kUnbounded = UINT64_MAX;

// The first number in a file, or false when the file is absent or holds no
// number (cgroup v2 writes "max" for no limit).
inline bool readNumber(const std::string& file, std::uint64_t& out) {
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return false;
  unsigned long long v = 0;
  const bool ok = std::fscanf(f, "%llu", &v) == 1;
  std::fclose(f);
  if (ok) out = v;
  return ok;
}

// The value of the line "key value" of a file such as memory.stat or
// /proc/meminfo (the key followed by a blank or a colon).
inline bool readKey(const std::string& file, const char* key, std::uint64_t& out) {
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return false;
  char line[256];
  const std::size_t k = std::strlen(key);
  bool ok = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, k) == 0 && (line[k] == ' ' || line[k] == ':')) {
      unsigned long long v = 0;
      if (std::sscanf(line + k + 1, " %llu", &v) == 1) {
        out = v;
        ok = true;
      }
      break;
    }
  }
  std::fclose(f);
  return ok;
}

// What is left under one cgroup directory's limit, or kUnbounded.
inline std::uint64_t cgroupRoom(const std::string& dir, const char* limitFile,
                                const char* usageFile, const char* inactiveKey) {
  std::uint64_t limit = 0, usage = 0, inactive = 0;
  if (!readNumber(dir + "/" + limitFile, limit)) return kUnbounded;  // absent, or "max"
  if (limit >= (std::uint64_t(1) << 62)) return kUnbounded;           // v1's "no limit"
  if (!readNumber(dir + "/" + usageFile, usage)) usage = 0;
  if (readKey(dir + "/memory.stat", inactiveKey, inactive) && inactive <= usage) usage -= inactive;
  return usage >= limit ? 0 : limit - usage;
}

// The least room under the limits of a cgroup path and of its ancestors,
// below the mount point `root` of its hierarchy.
inline std::uint64_t cgroupPathRoom(const std::string& root, std::string path, bool v2) {
  std::uint64_t room = kUnbounded;
  for (;;) {
    const std::string dir = root + path;
    const std::uint64_t r =
        v2 ? cgroupRoom(dir, "memory.max", "memory.current", "inactive_file")
           : cgroupRoom(dir, "memory.limit_in_bytes", "memory.usage_in_bytes",
                        "total_inactive_file");
    if (r < room) room = r;
    if (path.empty() || path == "/") break;
    const std::size_t cut = path.find_last_of('/');
    path = cut == std::string::npos ? std::string() : path.substr(0, cut);
  }
  return room;
}

// The room under the memory cgroups of this process (/proc/self/cgroup:
// "0::/path" for v2, "N:...memory...:/path" for v1).
inline std::uint64_t cgroupsRoom() {
  std::uint64_t room = kUnbounded;
  std::FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (!f) return room;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const std::size_t a = s.find(':');
    const std::size_t b = a == std::string::npos ? a : s.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = s.substr(a + 1, b - a - 1);
    const std::string path = s.substr(b + 1);
    std::uint64_t r = kUnbounded;
    if (s.compare(0, a, "0") == 0 && controllers.empty()) {
      r = cgroupPathRoom("/sys/fs/cgroup", path, true);
    } else {
      bool memory = false;
      std::size_t from = 0;
      while (from <= controllers.size()) {
        std::size_t to = controllers.find(',', from);
        if (to == std::string::npos) to = controllers.size();
        if (controllers.compare(from, to - from, "memory") == 0) memory = true;
        from = to + 1;
      }
      if (memory) r = cgroupPathRoom("/sys/fs/cgroup/memory", path, false);
    }
    if (r < room) room = r;
  }
  std::fclose(f);
  return room;
}

// Field `index` (0-based) of /proc/self/statm in bytes, or 0.
inline std::uint64_t statmBytes(int index) {
#ifdef SOMRI_HAVE_POSIX_LIMITS
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long v[7] = {0, 0, 0, 0, 0, 0, 0};
  const int got = std::fscanf(f, "%llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                              &v[3], &v[4], &v[5], &v[6]);
  std::fclose(f);
  if (got <= index) return 0;
  return std::uint64_t(v[index]) * std::uint64_t(sysconf(_SC_PAGESIZE));
#else
  (void)index;
  return 0;
#endif
}

// The room under a resource limit, what is in use being field `statmField`
// of /proc/self/statm; kUnbounded without a limit.
inline std::uint64_t rlimitRoom(int resource, int statmField) {
#ifdef SOMRI_HAVE_POSIX_LIMITS
  rlimit lim{};
  if (getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kUnbounded;
  const std::uint64_t cap = std::uint64_t(lim.rlim_cur);
  const std::uint64_t used = statmBytes(statmField);
  return used >= cap ? 0 : cap - used;
#else
  (void)resource;
  (void)statmField;
  return kUnbounded;
#endif
}

// The physical memory that could be handed out now.
inline std::uint64_t physicalRoom() {
  std::uint64_t kb = 0;
  if (readKey("/proc/meminfo", "MemAvailable", kb)) return kb * 1024;
#if defined(SOMRI_HAVE_POSIX_LIMITS) && defined(_SC_PHYS_PAGES)
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0) return std::uint64_t(pages) * std::uint64_t(size);
#endif
  return kUnbounded;
}

}  // namespace memlimit

// The memory this process may still take (the least of the limits above),
// or memlimit::kUnbounded when the system reports none.
inline std::uint64_t memoryRoom() {
  std::uint64_t room = memlimit::physicalRoom();
  const std::uint64_t c = memlimit::cgroupsRoom();
  if (c < room) room = c;
#ifdef SOMRI_HAVE_POSIX_LIMITS
  const std::uint64_t as = memlimit::rlimitRoom(RLIMIT_AS, 0);
  if (as < room) room = as;
#ifdef RLIMIT_DATA
  const std::uint64_t data = memlimit::rlimitRoom(RLIMIT_DATA, 5);
  if (data < room) room = data;
#endif
#endif
  return room;
}

// The limit that maxMem = 0 stands for: half of memoryRoom() (no limit when
// the system reports none).
inline std::uint64_t defaultMemoryLimit() {
  const std::uint64_t room = memoryRoom();
  return room == memlimit::kUnbounded ? room : room / 2;
}

}  // namespace somri

#endif
