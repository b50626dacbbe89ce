#pragma once

// The containers a raw image is kept in, made of it at test time by the
// tools made for them (qemu-img, ewfacquire, split): small volumes take a
// fraction of a second each.
//
//   TempDir dir;
//   for (const MadeContainer& c : MakeContainers(FixtureImage("demo-volume"), dir.Path()))
//     ... open c.path, compare with the raw image ...

#include <string>
#include <vector>

namespace tovrin::test {

struct MadeContainer {
  std::string kind;  // what it is, for a test's trace: "E01, 9 segments"
  std::string path;  // the file to open: the first segment, piece or the descriptor
};

// Every container of `image` the tools here can make, in `dir` (which must
// be empty). Kinds whose tool is missing are left out; `missing` (when given)
// gets the tools' names.
std::vector<MadeContainer> MakeContainers(const std::string& image, const std::string& dir,
                                          std::vector<std::string>* missing = nullptr);

// Runs a command line through the shell; true when it ended with status 0.
bool RunShell(const std::string& command);

}  // namespace tovrin::test
