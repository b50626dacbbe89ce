/*
 * Finds a path that another user can execute. UserMayRun asks a forked child that has dropped to
 * the given uid and gid. The constructor first tries the program itself, then a copy in a fresh
 * 0755 directory under each candidate temporary directory, and keeps the first one the user can
 * run. The destructor removes the kept copy's directory.
 */
#include "tests/support/ProgramForUser.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tovrin::test {

bool UserMayRun(const std::string& path, uid_t uid, gid_t gid) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // setgroups comes first because once the child runs as the user it can no longer change its
    // groups; exit code 2 marks a failed drop, which the parent treats like 1.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  // Only a normal exit with status 0 counts; a failed fork, a failed waitpid or a signal all give
  // false.
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ProgramForUser::ProgramForUser(const std::string& program, uid_t uid, gid_t gid) {
  if (UserMayRun(program, uid, gid)) {
    path_ = program;
    return;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  for (const std::string& place :
       {std::string(tmpdir && *tmpdir ? tmpdir : "/tmp"), std::string("/tmp"),
        std::string("/var/tmp"), std::string("/dev/shm")}) {
    std::string pattern = place + "/tovrin-program-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the directory with mode 0700, so the chmod
    // to 0755 below is what lets the other user enter it.
    if (::mkdtemp(pattern.data()) == nullptr) continue;
    const std::string copy = pattern + "/" + std::filesystem::path(program).filename().string();
    std::error_code error;
    if (::chmod(pattern.c_str(), 0755) == 0 && std::filesystem::copy_file(program, copy, error) &&
        ::chmod(copy.c_str(), 0755) == 0 && UserMayRun(copy, uid, gid)) {
      copyDir_ = pattern;
      path_ = copy;
      return;
    }
    // A place that failed in any step leaves no directory behind, and the loop goes on to the next
    // place.
    std::filesystem::remove_all(pattern, error);
  }
  // This is reached only when every place failed; path_ stays empty, which callers test before
  // using it.
  why_ = "user " + std::to_string(uid) + " cannot reach " + program +
         ", nor a copy of it in $TMPDIR, /tmp, /var/tmp or /dev/shm";
}

ProgramForUser::~ProgramForUser() {
  std::error_code ignored;
  if (!copyDir_.empty()) std::filesystem::remove_all(copyDir_, ignored);
}

}  // namespace tovrin::test
