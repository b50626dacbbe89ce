#pragma once

// What this process has read so far, from /proc/self/io: a count of work done
// that does not depend on how fast the machine is.

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace tovrin::test {

struct IoCounters {
  uint64_t readBytes = 0;  // rchar: bytes asked of read-type calls, cached or not
  uint64_t readCalls = 0;  // syscr: read-type system calls
};

// nullopt where the kernel keeps no such counts.
inline std::optional<IoCounters> ReadIoCounters() {
  std::ifstream in("/proc/self/io");
  IoCounters counters;
  bool bytes = false, calls = false;
  for (std::string key; in >> key;) {
    uint64_t value = 0;
    if (!(in >> value)) break;
    if (key == "rchar:") counters.readBytes = value, bytes = true;
    if (key == "syscr:") counters.readCalls = value, calls = true;
  }
  if (!bytes || !calls) return std::nullopt;
  return counters;
}

}  // namespace tovrin::test
