/*
 * Finds the running executable through /proc/self/exe and decides whether an update may replace
 * it, judged by the build flag and by write access to its directory.
 */
#include "ui/update/ProgramPlace.h"

#include <unistd.h>

#include <climits>
#include <utility>

namespace tovrin {

ProgramPlace RunningProgram() {
  char target[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target);
  std::string path =
      n > 0 && n < static_cast<ssize_t>(sizeof target) ? std::string(target, n) : "/proc/self/exe";
  return {std::move(path), TOVRIN_PACKAGED != 0};
}

bool UpdateMayReplace(const ProgramPlace& program) {
  if (program.packaged) return false;
  const std::string::size_type slash = program.path.rfind('/');
  // Example: "/opt/t/tovrin" gives "/opt/t", "/tovrin" gives "/", and a bare name gives ".".
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : program.path.substr(0, slash);
  return ::access(directory.c_str(), W_OK) == 0;
}

}  // namespace tovrin
