/*
 * Checks how a name recorded on the scanned volume becomes one file name in the target directory.
 * The name is made safe, gets an optional " (n)" before its extension and is cut to the file
 * system's byte limit. It is then joined to the directory path.
 */
#include <gtest/gtest.h>

#include <string>

#include "recover/SafeName.h"

namespace tovrin {
namespace {

// Composes the two steps the restore uses. n of 0 adds no number, as the AssignedName checks
// further down show.
std::string SafeFileName(std::u16string_view recorded, int position, int n = 0) {
  return NumberedFileName(MakeSafeName(recorded, position), n);
}

// Separators become '_'. ".", ".." and empty names fall back to File_ plus the position, which is
// 7 here. C0, DEL, C1 and NUL characters become '_'. An unpaired surrogate becomes the UTF-8
// replacement character, while a valid pair is encoded as one four-byte character.
TEST(SafeName, RecordedNamesBecomeOneFileNameInsideTheDirectory) {
  struct Case {
    const char* what;
    std::u16string recorded;
    std::string expected;
  } cases[] = {
      {"plain", u"report.final.docx", "report.final.docx"},
      {"Chinese", u"假期照片.jpg", "假期照片.jpg"},
      {"parent path", u"../x", ".._x"},
      {"absolute path", u"/abs", "_abs"},
      {"backslash path", u"..\\..\\boot.ini", ".._.._boot.ini"},
      {"dot", u".", "File_7"},
      {"dot dot", u"..", "File_7"},
      {"empty", u"", "File_7"},
      {"control characters", u"a\tb\nc\x7f\x1b.txt", "a_b_c__.txt"},
      {"NUL", std::u16string(u"a\0b", 3), "a_b"},
      {"C1 control", u"a\u0085b", "a_b"},
      {"unpaired high surrogate", u"a\xD800.txt", "a\xEF\xBF\xBD.txt"},
      {"unpaired low surrogate at the end", u"a\xDC00", "a\xEF\xBF\xBD"},
      {"surrogate pair kept", u"\xD83D\xDE00.png", "\xF0\x9F\x98\x80.png"},
      {"three dots stay a name", u"...", "..."},
  };
  for (const Case& c : cases) {
    const std::string name = SafeFileName(c.recorded, 7);
    EXPECT_EQ(name, c.expected) << c.what;
    // These three checks hold for every case, whatever its expected text.
    EXPECT_EQ(name.find('/'), std::string::npos) << c.what;
    EXPECT_NE(name, ".") << c.what;
    EXPECT_NE(name, "..") << c.what;
  }
}

// The number goes before the last dot. A leading dot alone does not start an extension, so
// ".profile" becomes ".profile (1)". A trailing dot counts as an empty extension, giving "ends
// (1).".
TEST(SafeName, NumberedNamesGoBeforeTheExtension) {
  struct Case {
    std::u16string recorded;
    int n;
    std::string expected;
  } cases[] = {
      {u"notes.txt", 1, "notes (1).txt"},
      {u"notes.txt", 12, "notes (12).txt"},
      {u"report.final.docx", 2, "report.final (2).docx"},
      {u"README", 1, "README (1)"},
      {u".profile", 1, ".profile (1)"},
      {u"ends.", 1, "ends (1)."},
      {u"", 1, "File_3 (1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeFileName(c.recorded, 3, c.n), c.expected);
  EXPECT_EQ(NumberedFileName(AssignedName(3), 0), "File_3");
  EXPECT_EQ(NumberedFileName(AssignedName(3), 1), "File_3 (1)");
}

TEST(SafeName, LongNamesAreCutToTheFileSystemLimitKeepingTheExtension) {
  const std::u16string ascii(300, u'a');
  EXPECT_EQ(SafeFileName(ascii + u".txt", 0), std::string(251, 'a') + ".txt");
  EXPECT_EQ(SafeFileName(ascii + u".txt", 0, 1), std::string(247, 'a') + " (1).txt");
  EXPECT_EQ(SafeFileName(ascii, 0), std::string(255, 'a'));

  // Three bytes per character: the cut never splits one.
  const std::u16string chinese(100, u'恢');
  const std::string cut = SafeFileName(chinese + u".jpg", 0);
  EXPECT_LE(cut.size(), kMaxFileNameBytes);
  // 255 - 4 = 251 bytes of room hold 83 three-byte characters (249 bytes). The name is then 249 +
  // 4 = 253 bytes, because a character is never split.
  EXPECT_EQ(cut.size(), 83 * 3 + 4u);  // 251 bytes of room hold 83 characters
  EXPECT_EQ(cut.substr(cut.size() - 4), ".jpg");

  // An "extension" too long to keep is cut with the rest.
  const std::string longExt = SafeFileName(u"a." + ascii, 0, 1);
  EXPECT_EQ(longExt.size(), kMaxFileNameBytes);
  EXPECT_EQ(longExt.substr(longExt.size() - 4), " (1)");
}

// A trailing slash on the directory is not doubled. An empty directory gives an empty path rather
// than a relative one.
TEST(SafeName, TargetPathsJoinWithOneSeparator) {
  EXPECT_EQ(JoinTargetPath("/home/u/out", "a.txt"), "/home/u/out/a.txt");
  EXPECT_EQ(JoinTargetPath("/", "a.txt"), "/a.txt");
  EXPECT_EQ(JoinTargetPath("/mnt/usb/", "File_1"), "/mnt/usb/File_1");
  EXPECT_EQ(JoinTargetPath("", "a.txt"), "");
}

}  // namespace
}  // namespace tovrin
