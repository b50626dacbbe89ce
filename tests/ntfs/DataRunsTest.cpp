// The run list decoder: signed offsets, sparse runs and hostile lists.

#include <gtest/gtest.h>

#include <vector>

#include "ntfs/uNTFS.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {

// Sparse runs compare equal whatever their firstCluster holds; Sparse() stores 0 there and the
// decoder's value for a sparse run is not checked.
bool operator==(const DataRun& a, const DataRun& b) {
  return a.clusterCount == b.clusterCount && a.sparse == b.sparse &&
         (a.sparse || a.firstCluster == b.firstCluster);
}
// Lets gtest print a run as {count at cluster} or {count sparse} in failure messages.
void PrintTo(const DataRun& run, std::ostream* out) {
  *out << "{" << run.clusterCount << (run.sparse ? " sparse" : " at ")
       << (run.sparse ? "" : std::to_string(run.firstCluster)) << "}";
}

namespace {

using test::HexBytes;

DataRun At(uint64_t count, int64_t cluster) { return {count, cluster, false}; }
DataRun Sparse(uint64_t count) { return {count, 0, true}; }

// In a header byte the low nibble is the length field's size and the high nibble the offset
// field's, both little-endian. In "21 18 34 56" there is 1 length byte (0x18) and 2 offset bytes
// (0x5634); the next offset F0 is -16, giving 0x5624.
TEST(DataRuns, DecodesOrRefusesEachList) {
  const struct {
    const char* what;
    const char* hex;
    bool ok;
    std::vector<DataRun> runs;  // on failure: those decoded before the fault
  } cases[] = {
      {"worked example", "21 18 34 56 00", true, {At(0x18, 0x5634)}},
      {"negative offset after it",
       "21 18 34 56 11 08 F0 00",
       true,
       {At(0x18, 0x5634), At(8, 0x5624)}},
      {"F0 first is cluster 240", "11 08 F0 00", true, {At(8, 240)}},
      {"80 first is cluster 128", "11 08 80 00", true, {At(8, 128)}},
      {"80 later moves back 128", "21 04 00 01 11 08 80 00", true, {At(4, 256), At(8, 128)}},
      {"8-byte offsets",
       "81 01 00 00 00 00 00 00 00 01 81 01 FF FF FF FF FF FF FF FF 00",
       true,
       {At(1, int64_t{1} << 56), At(1, (int64_t{1} << 56) - 1)}},
      {"sparse first run leaves the count at 0",
       "01 05 21 03 34 12 00",
       true,
       {Sparse(5), At(3, 0x1234)}},
      {"offset field holding 0 is sparse",
       "11 02 20 21 03 00 00 11 01 01 00",
       true,
       {At(2, 32), Sparse(3), At(1, 33)}},
      {"single 0 byte", "00", true, {}},
      {"no bytes", "", true, {}},
      {"no end marker", "11 02 20", true, {At(2, 32)}},
      {"bytes after the end marker are ignored", "11 02 20 00 FF FF", true, {At(2, 32)}},
      {"length field cut", "21", false, {}},
      {"offset field cut", "11 02 20 21 18 34", false, {At(2, 32)}},
      {"length field 9 bytes", "19 01 02 03 04 05 06 07 08 09 00", false, {}},
      {"offset field 9 bytes", "91 01 01 02 03 04 05 06 07 08 09 00", false, {}},
      {"running cluster goes negative", "11 02 05 11 02 F0 00", false, {At(2, 5)}},
      {"running cluster overflows",
       "81 01 FF FF FF FF FF FF FF 7F 11 01 01 00",
       false,
       {At(1, INT64_MAX)}},
      {"first offset beyond 2^63", "81 01 00 00 00 00 00 00 00 80 00", false, {}},
      {"cluster count beyond 2^63", "08 FF FF FF FF FF FF FF FF 00", false, {}},
      {"counts together beyond 2^63",
       "08 FF FF FF FF FF FF FF 7F 01 01 00",
       false,
       {Sparse(INT64_MAX)}},
  };
  for (const auto& c : cases) {
    // The vector starts with a sentinel run, so a decoder that appended instead of replacing would
    // fail every case.
    std::vector<DataRun> runs{At(99, 99)};  // replaced, not appended to
    EXPECT_EQ(DecodeDataRuns(HexBytes(c.hex), runs), c.ok) << c.what;
    EXPECT_EQ(runs, c.runs) << c.what;
  }
}

TEST(DataRuns, AttributeRunsStartAtRunsOffset) {
  const std::vector<DataRun> runs{At(2, 583), Sparse(254), At(1, 2839), At(4, 122)};
  const auto attribute = test::NonResidentAttribute(kData, test::EncodeRuns(runs), 0, 260, 9999);
  std::vector<DataRun> decoded;
  EXPECT_TRUE(DecodeAttributeRuns(attribute, decoded));
  EXPECT_EQ(decoded, runs);

  auto beyond = attribute;
  // A runs offset one past the attribute's end is refused. An offset exactly at the end is
  // accepted and gives an empty list.
  test::PutLE(beyond, attribute_field::kRunsOffset, beyond.size() + 1, 2);
  EXPECT_FALSE(DecodeAttributeRuns(beyond, decoded));
  auto atEnd = attribute;
  test::PutLE(atEnd, attribute_field::kRunsOffset, atEnd.size(), 2);
  EXPECT_TRUE(DecodeAttributeRuns(atEnd, decoded));
  EXPECT_TRUE(decoded.empty());

  const std::vector<uint8_t> value{1, 2, 3};
  // A resident attribute, an empty span and an attribute cut to 20 bytes are all refused.
  EXPECT_FALSE(DecodeAttributeRuns(test::ResidentAttribute(kData, value), decoded));
  EXPECT_FALSE(DecodeAttributeRuns({}, decoded));
  EXPECT_FALSE(DecodeAttributeRuns(std::span(attribute).first(20), decoded));
}

}  // namespace
}  // namespace tovrin
