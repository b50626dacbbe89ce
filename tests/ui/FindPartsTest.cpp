// The plain parts of finding and previewing: type groups and sizes as the
// filter row reads them, text encodings the preview tells apart, and the hex
// view's marks.

#include <gtest/gtest.h>

#include <QStringEncoder>

#include "ui/HexView.h"
#include "ui/PreviewText.h"
#include "ui/RowFilter.h"

namespace tovrin {
namespace {

// Extensions match without regard to case and with or without the leading dot; an empty string, a
// lone dot, an unknown extension and a double extension such as ".jpg.exe" all fall into Other.
TEST(RowFilter, TypeGroupsAndSizesAsTyped) {
  const struct {
    const char* extension;
    TypeGroup group;
  } groups[] = {
      {".jpg", TypeGroup::Pictures},  {".JPEG", TypeGroup::Pictures},
      {"png", TypeGroup::Pictures},   {".docx", TypeGroup::Documents},
      {".PDF", TypeGroup::Documents}, {".mp3", TypeGroup::Audio},
      {".mkv", TypeGroup::Video},     {".7z", TypeGroup::Archives},
      {".tar", TypeGroup::Archives},  {"", TypeGroup::Other},
      {".", TypeGroup::Other},        {".exe", TypeGroup::Other},
      {".jpg.exe", TypeGroup::Other},
  };
  for (const auto& g : groups)
    EXPECT_EQ(TypeGroupOfExtension(QString::fromUtf8(g.extension)), g.group) << g.extension;

  // A bare number is taken as kilobytes ("10" gives 10 × 1024 = 10240), and "1.5M" gives 1.5 ×
  // 1048576 = 1572864; units ignore case and blanks are allowed around and inside.
  const struct {
    const char* text;
    std::optional<int64_t> bytes;
  } sizes[] = {
      {"10", 10240},
      {"1.5M", 1572864},
      {"200 kb", 204800},
      {"2G", 2147483648},
      {"512B", 512},
      {" 3 MB ", 3145728},
      {"0", 0},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"abc", std::nullopt},
      {"1e30", std::nullopt},
      {"5X", std::nullopt},
      {"inf", std::nullopt},
  };
  // Negative numbers, non-numbers, "inf", a value too large for int64 such as 1e30, and an unknown
  // unit all give nullopt rather than a size.
  for (const auto& s : sizes)
    EXPECT_EQ(ParseSizeText(QString::fromUtf8(s.text)), s.bytes) << s.text;

  // FolderWithin means equal to or below, by whole component: "文档/2024" and "文档" itself are within
  // "文档", but "文档2" is not.
  EXPECT_TRUE(FolderWithin(QStringLiteral("文档/2024"), QStringLiteral("文档")));
  EXPECT_TRUE(FolderWithin(QStringLiteral("文档"), QStringLiteral("文档")));
  EXPECT_FALSE(FolderWithin(QStringLiteral("文档2"), QStringLiteral("文档")));
  // Two empty strings count as within.
  EXPECT_TRUE(FolderWithin(QString(), QString()));
}

std::vector<uint8_t> Bytes(const QByteArray& a) { return {a.begin(), a.end()}; }

// With `mark`, the encoder writes a byte order mark ahead of the text.
std::vector<uint8_t> Encoded(const char* encoding, const QString& text, bool mark = false) {
  QStringEncoder encoder(encoding,
                         mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
  return Bytes(encoder.encode(text));
}

TEST(PreviewText, TellsTheEncodingsApartAndBinaryFromText) {
  const QString chinese = QStringLiteral("恢复测试：中文文件名和中文内容。\nline 2\tend");
  std::vector<uint8_t> cutUtf8 = Encoded("UTF-8", chinese);
  cutUtf8.resize(cutUtf8.size() - 1);  // the last character broken: a cut content
  // The explicit length of 9 keeps the NUL and the bytes after it, which a plain C string would
  // stop at.
  std::vector<uint8_t> withNul = Bytes(QByteArray("text\0text", 9));
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool cut;
    const char* encoding;  // nullptr: not text
  } cases[] = {
      {"ASCII", Bytes("plain text\r\n"), false, "UTF-8"},
      {"UTF-8", Encoded("UTF-8", chinese), false, "UTF-8"},
      {"UTF-8 with a mark", Encoded("UTF-8", chinese, true), false, "UTF-8"},
      {"UTF-8 cut inside a character", cutUtf8, true, "UTF-8"},
      {"UTF-16LE with a mark", Encoded("UTF-16LE", chinese, true), false, "UTF-16LE"},
      {"UTF-16BE with a mark", Encoded("UTF-16BE", chinese, true), false, "UTF-16BE"},
      {"UTF-16LE without a mark", Encoded("UTF-16LE", QStringLiteral("Hello, 世界 notes\n")), false,
       "UTF-16LE"},
      {"GB18030", Encoded("GB18030", chinese), false, "GB18030"},
      {"a NUL inside", withNul, false, nullptr},
      {"PNG header", Bytes(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")), false,
       nullptr},
      {"control bytes", Bytes(QByteArray::fromHex("0102030405060708090b0c0e0f101112")), false,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<PreviewText> text = DecodePreviewText(c.bytes, c.cut);
    // Whether a value comes back is the text-or-binary decision: the NUL, PNG and control-byte
    // cases must give none.
    ASSERT_EQ(text.has_value(), c.encoding != nullptr);
    if (!text) continue;
    EXPECT_EQ(text->encoding, QString::fromLatin1(c.encoding));
    // Only the UTF-8 and GB18030 cases have their decoded text checked against the Chinese
    // opening; the UTF-16 cases check the encoding name alone.
    if (QString::fromUtf8(c.what).startsWith(QStringLiteral("UTF-8")) ||
        QString::fromUtf8(c.what) == QStringLiteral("GB18030")) {
      EXPECT_TRUE(text->text.startsWith(QStringLiteral("恢复测试"))) << text->text.toStdString();
    }
  }
  // The JPEG signature bytes are named "jpeg", and text that matches no picture format gives an
  // empty name.
  EXPECT_EQ(PictureFormatOf(Bytes(QByteArray::fromHex("ffd8ffe000104a46494600"))),
            QStringLiteral("jpeg"));
  EXPECT_TRUE(PictureFormatOf(Bytes("plain text")).isEmpty());
}

TEST(HexView, MarksTheHeldBytesAndNoOthers) {
  HexView view;
  QByteArray bytes(40, 'A');
  bytes[0] = 0x00;
  bytes[17] = 0x7F;
  // Ranges are half-open: in {4, 8}, offsets 4 and 7 are held and 8 is not; in {16, 33}, offset 32
  // is held and 33 is not.
  view.SetBytes(bytes, {{4, 8}, {16, 33}});
  // 40 bytes at 16 per line give 16 + 16 + 8, that is, three lines.
  EXPECT_EQ(view.LineCount(), 3);
  const std::vector<uint64_t> held{4, 7, 16, 20, 32};
  const std::vector<uint64_t> not_held{0, 3, 8, 15, 33, 39, 40};
  for (uint64_t o : held) EXPECT_TRUE(view.IsHeld(o)) << o;
  for (uint64_t o : not_held) EXPECT_FALSE(view.IsHeld(o)) << o;
  // Each line has an 8-digit hex offset, two blanks, two groups of eight bytes, and an ASCII
  // column that shows 0x00 as '.'.
  EXPECT_EQ(view.LineText(0),
            QStringLiteral(
                "00000000  00 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41  .AAAAAAAAAAAAAAA"));
  EXPECT_EQ(view.LineText(1).left(15), QStringLiteral("00000010  41 7F"));
  // The short last line is padded so its ASCII column starts at column 60, as in a full line: the
  // 10-character offset plus 23 characters of bytes is 33, and the 27 blanks stand for the missing
  // group and both two-blank gaps (2 + 23 + 2).
  EXPECT_EQ(view.LineText(2),
            QStringLiteral("00000020  41 41 41 41 41 41 41 41") + QString(27, u' ') + "AAAAAAAA");
  // A line past the end gives empty text.
  EXPECT_TRUE(view.LineText(3).isEmpty());
}

}  // namespace
}  // namespace tovrin
