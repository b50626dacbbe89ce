#pragma once

// What the fuzz targets share: the check that turns a broken promise into a
// crash libFuzzer keeps the input of, the volume image a target builds from
// its input, a volume file in memory that the volume layer opens by path,
// and a directory for restored files.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Aborts with the condition and where: libFuzzer reports it as a crash and
// saves the input.
#define FUZZ_CHECK(condition)                                                      \
  do {                                                                             \
    if (!(condition)) ::tovrin::fuzz::CheckFailed(#condition, __FILE__, __LINE__); \
  } while (false)

namespace tovrin::fuzz {

[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// The farthest the rest of an input is moved to reach the MFT's offset: a
// real MFT lies within the first megabyte, and the image stays small.
inline constexpr int64_t kMaxMftOffset = int64_t{1} << 20;

// The image of a volume target: its input is a boot sector followed by the
// bytes from the MFT's first record on. When the boot sector puts the MFT
// between byte 512 and kMaxMftOffset, the rest of the input goes there and
// zeros fill the gap; otherwise the image is the input as it is. So a seed
// need not carry the zeros between the boot sector and the MFT, and the
// fuzzer still reaches every layout.
std::vector<uint8_t> VolumeImageOf(std::span<const uint8_t> input);

// A regular file in memory (memfd) that the volume layer opens by path
// (/proc/self/fd/N); filled anew for every input.
class MemoryVolume {
 public:
  MemoryVolume();
  ~MemoryVolume();
  MemoryVolume(const MemoryVolume&) = delete;
  MemoryVolume& operator=(const MemoryVolume&) = delete;

  // Replaces the file's content with the image.
  void Fill(std::span<const uint8_t> image);
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A directory of its own under the temporary directory; Clear removes what
// an input left in it, the destructor the directory itself.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& Path() const { return path_; }
  void Clear();

 private:
  std::string path_;
};

}  // namespace tovrin::fuzz
