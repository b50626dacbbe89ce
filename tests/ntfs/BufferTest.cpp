// The byte buffer, the field reader and the name texts.

#include <gtest/gtest.h>

#include <vector>

#include "ntfs/uNTFS.h"

namespace tovrin {
namespace {

// SetLength zero-fills the buffer, and each byte is then set through the index operator.
TDynamicCharArray BufferOf(std::vector<uint8_t> bytes) {
  TDynamicCharArray buffer;
  buffer.SetLength(static_cast<int32_t>(bytes.size()));
  for (size_t i = 0; i < bytes.size(); ++i) buffer[static_cast<int32_t>(i)] = bytes[i];
  return buffer;
}

std::vector<uint8_t> BytesOf(const TDynamicCharArray& buffer) {
  return {buffer.Bytes().begin(), buffer.Bytes().end()};
}

TEST(DynamicCharArray, SetLengthKeepsZeroFillsAndRefusesNegative) {
  TDynamicCharArray buffer = BufferOf({1, 2, 3, 4});
  // Shrinking to 2 keeps bytes 1 and 2. Growing back to 5 fills with zeros and does not bring back
  // 3 and 4.
  EXPECT_TRUE(buffer.SetLength(2));
  EXPECT_TRUE(buffer.SetLength(5));
  EXPECT_EQ(BytesOf(buffer), (std::vector<uint8_t>{1, 2, 0, 0, 0}));
  // A refused negative length leaves the buffer as it was, 5 bytes long.
  EXPECT_FALSE(buffer.SetLength(-1));
  EXPECT_EQ(buffer.Length(), 5);
  EXPECT_TRUE(buffer.SetLength(0));
  EXPECT_EQ(buffer.Length(), 0);
  buffer = BufferOf({7});
  buffer.Clear();
  EXPECT_EQ(buffer.Length(), 0);
}

// Each case is an (index, count) pair. The range is clamped to the source, and a negative index
// shortens the count. For example, (−2, 4) becomes (0, 2), and (−9, 4) leaves −5, which is empty.
// INT64_MIN + INT64_MAX is −1, so that case is empty without overflow. (−1, INT64_MAX) clamps to
// all five bytes.
TEST(DynamicCharArray, CopyRangeClampsItsArguments) {
  const TDynamicCharArray source = BufferOf({10, 11, 12, 13, 14});
  const struct {
    int64_t index, count;
    std::vector<uint8_t> expected;
  } cases[] = {
      {1, 3, {11, 12, 13}},
      {-2, 4, {10, 11}},  // negative index folds into the count
      {-9, 4, {}},
      {3, 100, {13, 14}},
      {7, 2, {}},
      {2, -1, {}},
      {0, 0, {}},
      {INT64_MIN, INT64_MAX, {}},
      {-1, INT64_MAX, {10, 11, 12, 13, 14}},
      {INT64_MAX, INT64_MAX, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BytesOf(TDynamicCharArray::CopyRange(source, c.index, c.count)), c.expected)
        << c.index << ", " << c.count;
  }
  EXPECT_EQ(TDynamicCharArray::CopyRange(TDynamicCharArray(), 0, 5).Length(), 0);
}

// Each read gives an empty optional unless every byte of the field lies inside the span. The last
// byte, 0x88, sets the top bit of the 64-bit value, so the signed read is negative.
TEST(ByteReader, ReadsLittleEndianOnlyInsideTheBytes) {
  const std::vector<uint8_t> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(ReadU16(bytes, 0), 0x0201);
  EXPECT_EQ(ReadU32(bytes, 4), 0x88070605u);
  EXPECT_EQ(ReadU64(bytes, 0), 0x8807060504030201u);
  EXPECT_EQ(ReadI64(bytes, 0), static_cast<int64_t>(0x8807060504030201u));
  EXPECT_EQ(ReadU8(bytes, 7), 0x88);
  EXPECT_FALSE(ReadU8(bytes, 8));
  EXPECT_FALSE(ReadU16(bytes, 7));
  EXPECT_FALSE(ReadU64(bytes, 1));
  // Here offset + 4 wraps past SIZE_MAX. The read must still be refused, not wrap round to a small
  // offset.
  EXPECT_FALSE(ReadU32(bytes, SIZE_MAX - 1));  // offset + width would wrap
}

TEST(Utf16, ReadsRecordedUnitsAndConvertsWithReplacement) {
  // "恢复" then a lone high surrogate, cut mid-unit at the end.
  const std::vector<uint8_t> bytes{0x62, 0x60, 0x0D, 0x59, 0x00, 0xD8, 0x41};
  // Ten units are asked for, but only the three whole units in the 7 bytes are read. The odd last
  // byte is dropped, and the lone surrogate is kept as it is recorded.
  EXPECT_EQ(ReadUtf16(bytes, 0, 10), (std::u16string{u'\u6062', u'\u590D', char16_t{0xD800}}));
  EXPECT_EQ(ReadUtf16(bytes, 2, 1), std::u16string(u"\u590D"));
  // Offset 7 leaves no whole unit, and offset 100 is past the end; both give an empty text.
  EXPECT_EQ(ReadUtf16(bytes, 7, 3), std::u16string());
  EXPECT_EQ(ReadUtf16(bytes, 100, 3), std::u16string());

  const struct {
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {u"a.txt", "a.txt"},
      {u"假期照片.jpg", "假期照片.jpg"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{char16_t{0xD83D}, u'x'}, "\xEF\xBF\xBDx"},
      {std::u16string{u'x', char16_t{0xDE00}}, "x\xEF\xBF\xBD"},
      {std::u16string{char16_t{0xDE00}, char16_t{0xD83D}}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"\u00E9\u0800", "\xC3\xA9\xE0\xA0\x80"},
  };
  // A valid surrogate pair becomes one 4-byte UTF-8 sequence. Each unpaired surrogate, high or low
  // and in either order, becomes U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(c.text), c.utf8);
}

}  // namespace
}  // namespace tovrin
