#pragma once

// A program that another user (nobody, 65534) can start: tests that drop
// their rights run it. A checkout may lie in a directory other users cannot
// enter (root's home, a Debian home of mode 0700); the program is then
// copied into a directory they can reach, removed with this object.
//
//   ProgramForUser cli(TOVRIN_CLI, 65534, 65534);
//   if (cli.Path().empty()) GTEST_SKIP() << cli.Why();

#include <sys/types.h>

#include <string>

namespace tovrin::test {

class ProgramForUser {
 public:
  ProgramForUser(const std::string& program, uid_t uid, gid_t gid);
  ~ProgramForUser();
  ProgramForUser(const ProgramForUser&) = delete;
  ProgramForUser& operator=(const ProgramForUser&) = delete;

  // The program itself when the user can start it, else the copy; empty
  // when no place the user can reach would take one.
  const std::string& Path() const { return path_; }
  const std::string& Why() const { return why_; }

 private:
  std::string copyDir_;
  std::string path_;
  std::string why_;
};

// The user (and group) may start the program at `path`: every directory on
// the way searchable, the file executable, as that user sees them.
bool UserMayRun(const std::string& path, uid_t uid, gid_t gid);

}  // namespace tovrin::test
