/*
 * Creates a mkdtemp directory under $TMPDIR (or /tmp when that is unset or empty), which the
 * destructor removes with its contents, and provides helpers that list, read and write files for
 * tests while swallowing errors instead of throwing.
 */
#include "tests/support/TempDir.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tovrin::test {

TempDir::TempDir() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/tovrin-restore-XXXXXX";
  // Throwing here keeps a test from running against a directory that was never made.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken the write permission away.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // Errors go into `ignored`, so the destructor never throws, even when the directory is already
  // gone.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload, a missing or unreadable directory yields an empty list rather
  // than an exception.
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting makes the result independent of the order the file system returns entries in.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened leaves the stream failed, and the range is then empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // An existing file is truncated; if the file cannot be opened, nothing is written and nothing is
  // reported.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tovrin::test
