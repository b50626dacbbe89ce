#pragma once

// A fresh directory under the temporary directory, removed with everything
// in it when the object goes; and small file helpers for restore tests.

#include <cstdint>
#include <string>
#include <vector>

namespace tovrin::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Names in a directory (no "." and ".."), sorted.
std::vector<std::string> ListDir(const std::string& path);
// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tovrin::test
