#pragma once

// The fixture volumes (tests/fixtures/NAME.img.gz), the shared corpus
// (../shared/corpus, absent on CI: tests GTEST_SKIP when a path comes back
// empty), their truth tables, and sha256 for comparing restored content.
//
//   std::string image = FixtureImage("names");   // unpacked once per build tree
//   if (image.empty()) GTEST_SKIP() << "no fixture";
//   for (const TruthRow& row : ReadTruthTable(FixtureTruthPath("names"))) ...

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ntfs/Geometry.h"

namespace tovrin::test {

std::string FixturesDir();
std::string CorpusDir();

// tests/fixtures/NAME.img.gz unpacked into the build tree (once; later calls
// and other test processes reuse it). Empty when the fixture is missing.
std::string FixtureImage(const std::string& name);
std::string FixtureTruthPath(const std::string& name);
// A gzipped file of the shared corpus ("win10-deleted.img.gz") unpacked into
// the build tree; empty when the corpus or the file is absent.
std::string CorpusImage(const std::string& gzName);
// `count` bytes from `offset` of the unpacked content of a gzipped file,
// without unpacking it to disk (for a few sectors of a large disk image);
// empty when the file cannot be read or is shorter.
std::vector<uint8_t> GunzipRange(const std::string& gzPath, int64_t offset, size_t count);
// Unpacks gzPath to target (written beside it, then renamed; zero blocks stay
// holes). False on any failure.
bool GunzipFile(const std::string& gzPath, const std::string& target);

struct TruthRow {
  uint64_t record = 0;
  std::string location;  // "0x..." as a scan row shows it
  std::string name;
  int64_t size = -1;  // -1 for a directory ("-")
  std::string sha256;
  std::string state;  // "deleted", "in use", "deleted dir", "dos name only", "reused"
  // Tables that say where each file was and how much of a deleted file is
  // still its own (reuse) have these too; empty or 0 elsewhere.
  std::string path;     // the original path
  std::string content;  // "intact", "partial", "overwritten"; "-" for a file in use
  uint64_t clusters = 0;
  uint64_t lostClusters = 0;
  std::string nowIn;  // the path of a file that holds lost clusters now
};
// Rows of a truth table (header skipped); empty when it cannot be read.
std::vector<TruthRow> ReadTruthTable(const std::string& path);
// The rows a scan lists: the "deleted" ones, in record order (the walk's order).
std::vector<TruthRow> DeletedRowsInWalkOrder(const std::string& path);

// The geometry the boot sector of an image gives; nullopt when the image
// cannot be opened or the geometry is impossible.
std::optional<TDISK_INFORMATION> GeometryOf(const std::string& image);

std::string Sha256Hex(std::span<const uint8_t> bytes);
// Empty when the file cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace tovrin::test
