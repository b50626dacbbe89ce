// FixupRecord and the attribute walk on crafted records, damaged ones included.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ntfs/uNTFS.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::Bytes;
using test::MakeFileRecord;
using test::PutLE;

// Only the record size and sector size vary. The fourth value is 4096 divided by the sector size,
// so the zero-sector case sets BytesPerSector after this call.
TDISK_INFORMATION Geometry(uint32_t bytesPerSector, uint32_t recordSize = 1024) {
  return {recordSize, 4096, bytesPerSector, 4096 / bytesPerSector};
}

// A record whose sector tails hold AA BB and CC DD before the update
// sequence replaced them.
Bytes RecordWithTails() {
  Bytes record = MakeFileRecord({});
  // The update sequence array starts at 0x30 with its number, so entries at 0x32 and 0x34 hold the
  // tails of the record's two 512-byte sectors, AA BB and CC DD.
  PutLE(record, 0x30 + 2, 0xBBAA, 2);
  PutLE(record, 0x30 + 4, 0xDDCC, 2);
  return record;
}

TEST(FixupRecord, RepairsEverySectorOrRefusesTheRecord) {
  struct Case {
    const char* what;
    std::function<void(Bytes&, TDISK_INFORMATION&)> damage;
    bool ok;
  };
  const Case cases[] = {
      {"intact", [](Bytes&, TDISK_INFORMATION&) {}, true},
      {"signature BAAD", [](Bytes& r, TDISK_INFORMATION&) { r[0] = 'B', r[1] = 'A'; }, false},
      {"lower-case signature", [](Bytes& r, TDISK_INFORMATION&) { r[0] = 'f'; }, false},
      {"all zeros", [](Bytes& r, TDISK_INFORMATION&) { std::fill(r.begin(), r.end(), 0); }, false},
      {"second sector torn in one byte", [](Bytes& r, TDISK_INFORMATION&) { r[1023] ^= 1; }, false},
      {"first sector torn in the other", [](Bytes& r, TDISK_INFORMATION&) { r[510] ^= 1; }, false},
      {"array past the record", [](Bytes& r, TDISK_INFORMATION&) { PutLE(r, 4, 1020, 2); }, false},
      {"array offset beyond the record",
       [](Bytes& r, TDISK_INFORMATION&) { PutLE(r, 4, 0xFFFF, 2); }, false},
      {"sectors past the record", [](Bytes& r, TDISK_INFORMATION&) { PutLE(r, 6, 4, 2); }, false},
      {"count 0xFFFF", [](Bytes& r, TDISK_INFORMATION&) { PutLE(r, 6, 0xFFFF, 2); }, false},
      {"zero sector size", [](Bytes&, TDISK_INFORMATION& g) { g.BytesPerSector = 0; }, false},
      {"one-byte sectors", [](Bytes&, TDISK_INFORMATION& g) { g.BytesPerSector = 1; }, false},
      {"record of six bytes", [](Bytes& r, TDISK_INFORMATION&) { r.resize(6); }, false},
  };
  for (const Case& c : cases) {
    Bytes record = RecordWithTails();
    TDISK_INFORMATION geometry = Geometry(512);
    c.damage(record, geometry);
    // The copy is kept so a record refused for lacking the FILE signature can be checked to be
    // byte-for-byte unchanged.
    const Bytes before = record;
    EXPECT_EQ(FixupRecord(std::span<uint8_t>(record), geometry), c.ok) << c.what;
    if (c.ok) {
      // After a repair, each sector's last two bytes hold the original tail from the array again.
      EXPECT_EQ(record[510], 0xAA);
      EXPECT_EQ(record[511], 0xBB);
      EXPECT_EQ(record[1022], 0xCC);
      EXPECT_EQ(record[1023], 0xDD);
    } else if (before.size() < 4 || before[0] != 'F') {
      EXPECT_EQ(record, before) << c.what << ": a record without FILE stays untouched";
    }
  }
}

TEST(FixupRecord, CountsZeroAndOneChangeNothing) {
  for (uint16_t count : {0, 1}) {
    Bytes record = RecordWithTails();
    // A count of 0 or 1 names no sector to repair, so the record is accepted as it stands.
    PutLE(record, 6, count, 2);
    const Bytes before = record;
    EXPECT_TRUE(FixupRecord(std::span<uint8_t>(record), Geometry(512)));
    EXPECT_EQ(record, before);
  }
}

TEST(FixupRecord, StridesOf512BytesOrOfOneSector) {
  // 4096-byte records: NTFS writes nine entries, one per 512 bytes, on every
  // sector size (mkntfs -s 4096 and Windows on 4 KiB-native disks); records
  // with one entry per sector are taken as well.
  const struct {
    uint32_t sector;  // the volume's sector size
    uint16_t stride;  // the stride the record was protected in
  } cases[] = {{512, 512}, {4096, 512}, {4096, 4096}, {1024, 512}, {1024, 1024}, {2048, 512}};
  for (const auto& c : cases) {
    TDynamicCharArray record;
    const Bytes bytes =
        MakeFileRecord({.size = 4096, .bytesPerSector = c.stride, .attributes = {}});
    // The count is one entry per stride plus the update sequence number: 4096 / 512 + 1 = 9.
    ASSERT_EQ(ReadU16(bytes, 6), 4096 / c.stride + 1);
    record.SetLength(4096);
    std::copy(bytes.begin(), bytes.end(), record.Data());
    EXPECT_TRUE(FixupRecord(record, Geometry(c.sector, 4096))) << c.sector << "/" << c.stride;
    // Each stride's last byte must come back as 0 after the repair, at every multiple of the
    // stride up to 4096.
    for (int end = c.stride; end <= 4096; end += c.stride)
      EXPECT_EQ(record[end - 1], 0) << c.sector << "/" << c.stride << " at " << end;
  }
  // A torn 512-byte stride inside a 4096-byte sector is still seen.
  Bytes torn = MakeFileRecord({.size = 4096, .bytesPerSector = 512, .attributes = {}});
  // Byte 2047 ends the fourth 512-byte stride, so the tear must be found even though the volume's
  // sector is 4096 bytes.
  torn[2047] ^= 1;
  EXPECT_FALSE(FixupRecord(std::span<uint8_t>(torn), Geometry(4096, 4096)));
}

TEST(CheckedRecord, HeadersThatDoNotHoldTogetherAreRefused) {
  const Bytes intact = RecordWithTails();
  // The first attribute's offset and the bytes in use are read from the intact record, so the
  // cases can be placed around them.
  const size_t first = *ReadU16(intact, record_field::kFirstAttributeOffset);
  const uint32_t used = *ReadU32(intact, record_field::kBytesInUse);
  const struct {
    const char* what;
    size_t offset;
    uint64_t value;
    size_t width;
    bool ok;
  } cases[] = {
      {"intact", 0, 'F', 1, true},
      {"no FILE signature", 0, 'B', 1, false},
      {"bytes in use past the record", record_field::kBytesInUse, 1028, 4, false},
      {"bytes in use before the first attribute", record_field::kBytesInUse, first - 8, 4, false},
      {"first attribute not 8-byte aligned", record_field::kFirstAttributeOffset, first + 4, 2,
       false},
      {"first attribute inside the header", record_field::kFirstAttributeOffset, 40, 2, false},
      {"first attribute over the update sequence array", record_field::kUpdateSequenceCount, 20, 2,
       false},
      {"first attribute at the end of the bytes in use", record_field::kFirstAttributeOffset, used,
       2, true},
  };
  for (const auto& c : cases) {
    Bytes record = intact;
    PutLE(record, c.offset, c.value, c.width);
    const auto checked = CheckedRecord::Of(record);
    EXPECT_EQ(checked.has_value(), c.ok) << c.what;
    // Nothing is found in a FILE record whose header is refused.
    if (!c.ok && HasFileSignature(record)) {
      // The attribute walk must also refuse such a header, yielding nothing from its first Next().
      EXPECT_TRUE(AttributeWalker(record).Next().empty()) << c.what;
    }
  }
  const auto checked = CheckedRecord::Of(intact);
  ASSERT_TRUE(checked);
  // The checked record's attribute area runs from the first attribute's offset to the end of the
  // bytes in use.
  EXPECT_EQ(checked->Attributes().data(), intact.data() + first);
  EXPECT_EQ(checked->Attributes().size(), used - first);
}

// A deleted record as Windows leaves one: DOS name before the Win32 name.
Bytes RecordWithNames(std::vector<uint8_t> nameSpaces) {
  test::FileRecordSpec spec;
  spec.attributes.push_back(test::StandardInformation(111, 222));
  for (uint8_t nameSpace : nameSpaces)
    spec.attributes.push_back(
        test::FileName(nameSpace == 2 ? u"QUARTE~1.XLS" : u"Quarterly.xlsx", nameSpace));
  const Bytes value(300, 'x');
  spec.attributes.push_back(test::ResidentAttribute(kData, value));
  Bytes record = MakeFileRecord(spec);
  // The fixup restores the sector tails, so the search below sees the attributes as written.
  EXPECT_TRUE(FixupRecord(std::span<uint8_t>(record), Geometry(512)));
  return record;
}

// Where the found attribute begins in the record, -1 when none; the file
// name's name space when it is a file name.
struct Found {
  int64_t offset;
  int nameSpace;
  bool operator==(const Found&) const = default;
};
// Turns a found span into its offset from the record's start, and for file names also the
// name-space byte; {-1, -1} stands for nothing found.
Found Find(const Bytes& record, uint32_t type, bool skipDos) {
  const auto found = FindAttributeSpan(record, type, skipDos);
  if (found.empty()) return {-1, -1};
  return {found.data() - record.data(),
          type == kFileName ? ReadU8(found, attribute_field::kNameSpace).value_or(-1) : -1};
}

TEST(FindAttribute, FileNamesWithAndWithoutSkippingDosNames) {
  const struct {
    std::vector<uint8_t> nameSpaces;
    bool skipDos;
    int expectedNameSpace;  // -1: nothing found
  } cases[] = {
      {{2, 1}, true, 1}, {{2, 1}, false, 2}, {{2}, true, -1}, {{3}, true, 3},    {{4, 0}, true, 0},
      {{4}, true, -1},   {{1}, true, 1},     {{}, true, -1},  {{255}, true, -1},
  };
  // With skipDos set, these cases return name spaces 0, 1 and 3, while 2, 4 and 255 are passed
  // over. Without it, the first name is returned.
  for (const auto& c : cases) {
    const Bytes record = RecordWithNames(c.nameSpaces);
    EXPECT_EQ(Find(record, kFileName, c.skipDos).nameSpace, c.expectedNameSpace)
        << c.nameSpaces.size() << " names, skip " << c.skipDos;
  }
  // SkipDosNames means nothing for other types.
  EXPECT_NE(Find(RecordWithNames({2}), kData, true).offset, -1);
}

TEST(FindAttribute, DamagedWalksGiveNothing) {
  const Bytes intact = RecordWithNames({2, 1});
  const size_t first = *ReadU16(intact, record_field::kFirstAttributeOffset);
  // The second attribute starts at the first one's offset plus its length, stored at byte 4 of the
  // attribute.
  const size_t second = first + *ReadU32(intact, first + 4);
  const struct {
    const char* what;
    std::function<void(Bytes&)> damage;
    uint32_t type;
    Found expected;
  } cases[] = {
      {"absent type", [](Bytes&) {}, kVolumeName, {-1, -1}},
      {"end marker first",
       [&](Bytes& r) { PutLE(r, first, kEndOfAttributes, 4); },
       kData,
       {-1, -1}},
      {"zero length", [&](Bytes& r) { PutLE(r, first + 4, 0, 4); }, kData, {-1, -1}},
      {"length leaves the record",
       [&](Bytes& r) { PutLE(r, first + 4, 0xFFFFFFF0, 4); },
       kData,
       {-1, -1}},
      {"walk past the end with no marker",
       [&](Bytes& r) { PutLE(r, first + 4, static_cast<uint32_t>(r.size() - first - 4), 4); },
       kData,
       {-1, -1}},
      {"first attribute offset beyond the record",
       [](Bytes& r) { PutLE(r, record_field::kFirstAttributeOffset, 0xFFF8, 2); },
       kStandardInformation,
       {-1, -1}},
      {"name space beyond the record",
       [&](Bytes& r) {
         // Turns the second attribute into a 16-byte file name and cuts the record 40 bytes into
         // it, which places the name-space byte beyond the record's bytes.
         PutLE(r, second, kFileName, 4);
         PutLE(r, second + 4, 16, 4);
         r.resize(second + 40);
       },
       kFileName,
       {-1, -1}},
  };
  for (const auto& c : cases) {
    Bytes record = intact;
    c.damage(record);
    EXPECT_EQ(Find(record, c.type, true), c.expected) << c.what;
  }
}

TEST(FindAttribute, LongAttributeIsCutAtTheEndOfTheBytesInUse) {
  Bytes record = RecordWithNames({1});
  const size_t first = *ReadU16(record, record_field::kFirstAttributeOffset);
  const size_t used = *ReadU32(record, record_field::kBytesInUse);
  // A length of 5000 would run past the record, so the found span is cut at the end of the bytes
  // in use.
  PutLE(record, first + 4, 5000, 4);
  const auto found = FindAttributeSpan(record, kStandardInformation, false);
  EXPECT_EQ(found.data(), record.data() + first);
  EXPECT_EQ(found.size(), used - first);
}

TEST(FindAttribute, BufferWithoutFileIsSearchedFromItsFirstByte) {
  const Bytes info = test::StandardInformation(1, 2);
  const Bytes name = test::FileName(u"a", 1);
  Bytes attributes = info;
  attributes.insert(attributes.end(), name.begin(), name.end());
  // The end marker is appended to the two attributes, and without a FILE header the search starts
  // at byte 0.
  PutLE(attributes, attributes.size(), kEndOfAttributes, 4);
  EXPECT_EQ(Find(attributes, kStandardInformation, false), (Found{0, -1}));
  EXPECT_EQ(Find(attributes, kFileName, true), (Found{static_cast<int64_t>(info.size()), 1}));
}

TEST(FindAttribute, CopyIsIndependentAndReplacedOnEveryCall) {
  const Bytes bytes = RecordWithNames({1});
  TDynamicCharArray record;
  record.SetLength(static_cast<int32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), record.Data());
  TDynamicCharArray result;
  FindAttribute(record, kData, false, result);
  ASSERT_GT(result.Length(), 0);
  EXPECT_EQ(ReadU32(result.Bytes(), 0), kData);
  // Changing the copy leaves the record's own attribute unchanged, which shows the result owns its
  // bytes.
  result[0] = 0;
  EXPECT_NE(FindAttributeSpan(record.Bytes(), kData, false).size(), 0u);
  FindAttribute(record, kVolumeName, false, result);
  EXPECT_EQ(result.Length(), 0);
  // The record is passed as its own result, and it ends up holding just the $DATA attribute.
  FindAttribute(record, kData, false, record);  // the result replacing its own record
  EXPECT_EQ(ReadU32(record.Bytes(), 0), kData);
  EXPECT_EQ(record.Length(), static_cast<int32_t>(FindAttributeSpan(bytes, kData, false).size()));
}

// Hostile records: random damage to a real-looking record must never lead a
// read outside the bytes (the sanitizer build watches).
TEST(FileRecord, RandomDamageStaysInsideTheRecord) {
  // A fixed seed makes every round repeat exactly, so a sanitizer report can be reproduced.
  std::mt19937 random(20240601);
  Bytes base = MakeFileRecord(
      {.attributes = {
           test::StandardInformation(1, 2), test::FileName(u"f.bin", 1),
           test::NonResidentAttribute(kData, test::EncodeRuns({{2, 100}, {3, 50}}), 0, 4, 20000)}});
  for (int round = 0; round < 3000; ++round) {
    Bytes record = base;
    const int hits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < hits; ++i)
      record[random() % record.size()] = static_cast<uint8_t>(random());
    // Every fifth round the record is also cut to a random length shorter than itself.
    if (round % 5 == 0) record.resize(random() % record.size());
    // The fixup's result is ignored, so the search and decoding below also run on records it
    // refused.
    FixupRecord(std::span<uint8_t>(record), Geometry(512));
    for (uint32_t type : {kStandardInformation, kFileName, kData, kVolumeName}) {
      const auto attribute = FindAttributeSpan(record, type, true);
      if (!attribute.empty()) {
        // Any span that is found must lie wholly within the record's bytes.
        ASSERT_GE(attribute.data(), record.data());
        ASSERT_LE(attribute.data() + attribute.size(), record.data() + record.size());
      }
      std::vector<DataRun> runs;
      DecodeAttributeRuns(attribute, runs);
      ResidentValue(attribute);
    }
  }
}

}  // namespace
}  // namespace tovrin
