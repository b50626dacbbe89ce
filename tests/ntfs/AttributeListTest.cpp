// Attribute list entries and the records they send a lookup to, from
// crafted bytes.

#include <gtest/gtest.h>

#include "ntfs/uNTFS.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::Bytes;

// The value holds two entries; each case then overwrites the 2-byte length field of one entry and
// may cut the value short. The parser must keep the entries that come before the damage and stop
// there. The second entry starts at byte 32, so its length field is at 36. Writing 32 at byte 4
// leaves the first entry's length as it was, and the cut at 57 ends the value 25 bytes into the
// second header.
TEST(AttributeList, EntriesEndWhereALengthCannotBeRight) {
  const Bytes two = test::AttributeListValue(
      {{kFileName, 0, 21, {}, 3}, {kData, 16, 0x123456789ABCull, u"ads", 9}});
  const auto whole = ParseAttributeList(two);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0].type, kFileName);
  EXPECT_EQ(whole[0].record, 21u);
  EXPECT_EQ(whole[0].id, 3u);
  EXPECT_FALSE(whole[0].named);
  EXPECT_EQ(whole[1].firstVcn, 16u);
  EXPECT_EQ(whole[1].record, 0x123456789ABCull) << "the sequence number is cut off";
  EXPECT_TRUE(whole[1].named);

  // The first entry has no name, so it is 26 bytes of header rounded up to the next multiple of 8.
  constexpr size_t second = 32;  // the first entry, 26 bytes aligned to 8
  const struct {
    const char* what;
    size_t at;
    uint64_t length;
    size_t cut;
    size_t entries;
  } cases[] = {
      {"second entry's length 0", second + 4, 0, two.size(), 1},
      {"second entry's length below its header", second + 4, 25, two.size(), 1},
      {"second entry's length past the value", second + 4, 0xFFFF, two.size(), 1},
      {"value cut inside the second header", 4, 32, second + 25, 1},
      {"first entry's length 0: no loop", 4, 0, two.size(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes value = two;
    // The length field is two bytes wide, so even 0xFFFF fits without touching the next field.
    test::PutLE(value, c.at, c.length, 2);
    value.resize(c.cut);
    // A first entry of length 0 has to give zero entries: a parser that stepped forward by the
    // length would never move.
    EXPECT_EQ(ParseAttributeList(value).size(), c.entries);
  }
}

TEST(AttributeList, ExtensionRecordsBelongToTheirBaseWhileDeleted) {
  // Flag 1 marks a record in use and flag 0 a deleted one. A base of 0 stands for a base record,
  // not for an extension of record 0.
  auto record = [](uint16_t flags, uint64_t base) {
    return test::MakeFileRecord(
        {.flags = flags, .recordNumber = 21, .attributes = {}, .baseRecord = base});
  };
  EXPECT_EQ(BaseRecordOf(record(0, 0)), 0u);
  EXPECT_EQ(BaseRecordOf(record(0, 20)), 20u);
  EXPECT_TRUE(IsDeletedExtensionOf(record(0, 20), 20));
  EXPECT_FALSE(IsDeletedExtensionOf(record(1, 20), 20));
  EXPECT_FALSE(IsDeletedExtensionOf(record(0, 40), 20));
  EXPECT_FALSE(IsDeletedExtensionOf(record(0, 0), 0)) << "a base record is nobody's extension";
  // Twenty zero bytes end before the base-record field, so nothing can be read as a base.
  EXPECT_FALSE(IsDeletedExtensionOf(Bytes(20, 0), 20)) << "too short for the field";
  // A base in use has its extension records in use.
  EXPECT_TRUE(IsExtensionOf(record(1, 20), 20, true));
  EXPECT_FALSE(IsExtensionOf(record(0, 20), 20, true));
  EXPECT_FALSE(IsExtensionOf(record(1, 40), 20, true));
  EXPECT_FALSE(IsExtensionOf(record(1, 0), 0, true));
  EXPECT_TRUE(IsExtensionOf(record(0, 20), 20, false));
  EXPECT_FALSE(IsExtensionOf(record(1, 20), 20, false));
}

}  // namespace
}  // namespace tovrin
