/*
 * Implements the shared fuzz helpers: a failed check prints where and aborts so libFuzzer keeps
 * the input, inputs are spread into volume images, one memfd file is refilled per input, and a
 * temporary directory is cleared between inputs.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ntfs/BootSector.h"

namespace tovrin::fuzz {

void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

std::vector<uint8_t> VolumeImageOf(std::span<const uint8_t> input) {
  std::vector<uint8_t> image(input.begin(), input.end());
  // An input no longer than the boot sector has nothing after it to move.
  if (input.size() <= kBootSectorSize) return image;
  BootSector boot{};
  std::copy_n(input.begin(), kBootSectorSize, boot.begin());
  const int64_t mft = MftOffsetOf(boot);
  // Example: an MFT at byte 16384 inserts 16384 - 512 = 15872 zeros after the boot sector.
  if (mft <= static_cast<int64_t>(kBootSectorSize) || mft > kMaxMftOffset) return image;
  image.insert(image.begin() + kBootSectorSize, static_cast<size_t>(mft) - kBootSectorSize, 0);
  return image;
}

MemoryVolume::MemoryVolume() : fd_(memfd_create("tovrin-fuzz-volume", MFD_CLOEXEC)) {
  if (fd_ < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryVolume::~MemoryVolume() { close(fd_); }

void MemoryVolume::Fill(std::span<const uint8_t> image) {
  // Truncating first drops any tail a longer earlier image left behind.
  FUZZ_CHECK(ftruncate(fd_, 0) == 0);
  for (size_t done = 0; done < image.size();) {
    const ssize_t n =
        pwrite(fd_, image.data() + done, image.size() - done, static_cast<off_t>(done));
    // pwrite may write less than asked; a zero or failed write aborts instead of looping forever.
    FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-fuzz.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::Clear() {
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    std::filesystem::remove_all(entry.path());
}

}  // namespace tovrin::fuzz
