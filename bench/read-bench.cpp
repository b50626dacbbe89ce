// Reads a whole volume through the volume layer, a MiB at a time, as a
// restore does, and prints "BYTES SECONDS": the reading of each kind of
// container against the raw image (bench/container-bench.sh).
//
//   tovrin-read-bench VOLUME

#include <chrono>
#include <cstdio>
#include <vector>

#include "ntfs/Volume.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tovrin-read-bench VOLUME\n");
    return 2;
  }
  tovrin::VolumeFile volume{std::string(argv[1])};
  if (!volume.IsOpen()) {
    std::fprintf(stderr, "tovrin-read-bench: cannot open %s: %s\n", argv[1],
                 volume.ErrorText().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<char> buffer(size_t{1} << 20);
  int64_t total = 0;
  unsigned checksum = 0;  // so that no read can be left out
  for (;;) {
    const int64_t got = tovrin::ReadVolumeAt(volume.Handle(), total, buffer.data(),
                                             static_cast<int64_t>(buffer.size()));
    if (got <= 0) break;
    checksum += static_cast<unsigned char>(buffer[static_cast<size_t>(got) - 1]);
    total += got;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%lld %.3f %u\n", static_cast<long long>(total), took.count(), checksum);
  return total == tovrin::VolumeByteSize(volume.Handle()) ? 0 : 1;
}
