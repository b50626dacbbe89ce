// Saved scans: what is written comes back, nothing is replaced or left half
// written, files that are not ours (or are newer) are refused, and the
// volume check tells the scanned volume from any other.

#include "scan/SavedScan.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimeZone>
#include <fstream>

#include "ntfs/uNTFS.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NtfsBuilder.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

// Builds a row with fixed texts, sizes and times. Its caption is the location text of record ×
// 1024, so record 64 gives the text for byte 65536.
TResultRow Row(uint64_t record, const QString& name, const QString& folder) {
  TResultRow row;
  row.record = record;
  row.caption = QString::fromStdString(LocationText(static_cast<int64_t>(record) * 1024));
  row.name = name;
  row.ext = QStringLiteral(".txt");
  row.size = QStringLiteral("12 KB");
  row.bytes = 12345;
  row.created = QStringLiteral("2024/3/1 10:00:00");
  row.modified = QStringLiteral("2024/3/2");
  row.createdTime = 133540000000000000;
  row.modifiedTime = 133541000000000000;
  row.folder = folder;
  return row;
}

SavedScan Sample() {
  SavedScan scan;
  SavedVolume scanned;
  // The 0xFF byte in the path is not valid UTF-8; reading it back tests that the path survives as
  // written.
  scanned.source = VolumeSource{"/images/disk \xff.img", 1048576, 5 << 20, 2};
  scanned.identity = {0x21055FC5201AC2E8, {1024, 4096, 512, 8}, 5 << 20};
  scanned.label = QStringLiteral("数据");
  // The second volume copies the first and then changes offset, serial and geometry, so each field
  // must be stored per volume.
  SavedVolume found = scanned;
  found.source.offset = 9 << 20;
  found.identity.serial = 0xDDDDDDDDDDDDDDDD;
  found.identity.geometry = {4096, 65536, 4096, 16};
  scan.volumes = {scanned, found};
  // The 250 ms checks that the scan time keeps its milliseconds.
  scan.scannedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 1, 250), QTimeZone::utc());
  scan.complete = false;
  scan.programVersion = QStringLiteral("1.2.0.0");

  TResultRow plain = Row(64, QStringLiteral("说明.txt"), QStringLiteral("文档/2024"));
  plain.detailed = true;
  plain.clusters = 3;
  plain.lostClusters = 1;
  plain.nowIn = QStringLiteral("new.bin");
  // Unreadable clusters make a row not whole: a reload must not lose them.
  plain.unreadableClusters = 2;
  plain.unreadablePastEnd = true;
  // An unpaired surrogate, a tab and a line end: kept as recorded.
  TResultRow odd = Row(65, QString::fromUtf16(u"a\tb\nc") + QChar(0xD800) + u'z', QString());
  odd.created.clear();
  odd.createdTime = 0;
  odd.bytes = -1;
  // Record 0 with an empty caption gives a row that has no MFT location.
  TResultRow carved = Row(0, QStringLiteral("f0001.jpg"), QString());
  carved.caption.clear();
  scan.rows = {plain, odd, carved};
  // There is one origin per row, by index. The first is a default RowOrigin, and the third carries
  // two pairs of numbers.
  scan.origins = {RowOrigin{}, RowOrigin{RowSource::Sweep, 1, {}},
                  RowOrigin{RowSource::Carved, 0, {{4096, 8192}, {65536, 100}}}};
  return scan;
}

// Compares every stored field of each row pair; a size mismatch stops the comparison before any
// indexing.
void ExpectSameRows(const std::vector<TResultRow>& a, const std::vector<TResultRow>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].caption, b[i].caption);
    EXPECT_EQ(a[i].name, b[i].name);
    EXPECT_EQ(a[i].ext, b[i].ext);
    EXPECT_EQ(a[i].size, b[i].size);
    EXPECT_EQ(a[i].created, b[i].created);
    EXPECT_EQ(a[i].modified, b[i].modified);
    EXPECT_EQ(a[i].record, b[i].record);
    EXPECT_EQ(a[i].bytes, b[i].bytes);
    EXPECT_EQ(a[i].createdTime, b[i].createdTime);
    EXPECT_EQ(a[i].modifiedTime, b[i].modifiedTime);
    EXPECT_EQ(a[i].detailed, b[i].detailed);
    EXPECT_EQ(a[i].clusters, b[i].clusters);
    EXPECT_EQ(a[i].lostClusters, b[i].lostClusters);
    EXPECT_EQ(a[i].folder, b[i].folder);
    EXPECT_EQ(a[i].nowIn, b[i].nowIn);
    EXPECT_EQ(a[i].unreadableClusters, b[i].unreadableClusters);
    EXPECT_EQ(a[i].unreadablePastEnd, b[i].unreadablePastEnd);
  }
}

// Runs SQL on a saved file, as a later program or a damaged copy would have it.
void Alter(const std::string& path, const QStringList& statements) {
  {
    // A named connection keeps this database apart from any other connection in the process.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("alter"));
    db.setDatabaseName(QString::fromStdString(path));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    for (const QString& s : statements) ASSERT_TRUE(q.exec(s)) << s.toStdString();
    db.close();
  }
  // removeDatabase runs after the block, once db and the query are destroyed, so no live object
  // still uses the connection.
  QSqlDatabase::removeDatabase(QStringLiteral("alter"));
}

TEST(SavedScan, WhatIsWrittenComesBack) {
  test::TempDir dir;
  const SavedScan scan = Sample();
  std::string error;
  std::vector<size_t> progress;
  // The callback records each progress count the writer reports.
  ASSERT_TRUE(WriteSavedScan(dir / "scan.tovrin", scan, &error, [&](size_t n) {
    progress.push_back(n);
  })) << error;
  // The last report equals the number of rows, three.
  EXPECT_EQ(progress.back(), 3u);
  // Only the target file remains, so the writer leaves no other file in the directory.
  EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{"scan.tovrin"});
  EXPECT_TRUE(LooksLikeSavedScan(dir / "scan.tovrin"));

  const std::optional<SavedScan> back = ReadSavedScan(dir / "scan.tovrin", &error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->volumes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back->volumes[i].source, scan.volumes[i].source);
    EXPECT_EQ(back->volumes[i].identity, scan.volumes[i].identity);
    EXPECT_EQ(back->volumes[i].label, scan.volumes[i].label);
  }
  EXPECT_EQ(back->scannedAt, scan.scannedAt);
  EXPECT_FALSE(back->complete);
  EXPECT_EQ(back->programVersion, scan.programVersion);
  ExpectSameRows(back->rows, scan.rows);
  EXPECT_EQ(back->origins, scan.origins);

  // A scan of MFT records alone needs no origins.
  SavedScan plain = scan;
  plain.origins.clear();
  ASSERT_TRUE(WriteSavedScan(dir / "plain.tovrin", plain, &error)) << error;
  const std::optional<SavedScan> plainBack = ReadSavedScan(dir / "plain.tovrin", &error);
  ASSERT_TRUE(plainBack) << error;
  EXPECT_TRUE(plainBack->origins.empty());
  ExpectSameRows(plainBack->rows, plain.rows);

  // Listed and restored: the scanned volume's MFT records alone; the others
  // are counted.
  SavedScan mixed = *back;
  // 99 cannot be a real count, so an unchanged value would show the count was never written.
  size_t leftOut = 99;
  const std::vector<TResultRow> own = TakeRowsOfScannedVolume(mixed, &leftOut);
  // Only the first row, whose origin is the default, counts as the scanned volume's MFT record;
  // the other two are counted as left out.
  EXPECT_EQ(leftOut, 2u);
  ExpectSameRows(own, {scan.rows[0]});
  SavedScan mftOnly = *plainBack;
  // With no origins, all three rows count as the scanned volume's and none is left out.
  EXPECT_EQ(TakeRowsOfScannedVolume(mftOnly, &leftOut).size(), 3u);
  EXPECT_EQ(leftOut, 0u);
}

TEST(SavedScan, NeverReplacesAFileNorLeavesAPartOne) {
  test::TempDir dir;
  test::WriteWholeFile(dir / "taken", {'k', 'e', 'e', 'p'});
  std::string error;
  // An existing file is refused, and its four bytes are checked to be unchanged.
  EXPECT_FALSE(WriteSavedScan(dir / "taken", Sample(), &error));
  EXPECT_NE(error.find("exists"), std::string::npos) << error;
  EXPECT_EQ(test::ReadWholeFile(dir / "taken"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

  // The directory does not exist, so the write fails, and nothing new appears in the temporary
  // directory.
  EXPECT_FALSE(WriteSavedScan(dir / "no-such-dir/scan.tovrin", Sample(), &error));
  EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{"taken"});
}

TEST(SavedScan, RefusesWhatItCannotRead) {
  test::TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteSavedScan(dir / "good", Sample(), &error)) << error;
  const std::vector<uint8_t> good = test::ReadWholeFile(dir / "good");

  // An SQLite file of another program.
  Alter(dir / "other", {"CREATE TABLE t(x)"});
  // A newer format that older readers must not misread; and one that only adds.
  test::WriteWholeFile(dir / "newer", good);
  // A minimum reader version of 9 must be refused as coming from a newer program.
  Alter(dir / "newer", {"UPDATE meta SET value = '9' WHERE key = 'min_reader_version'"});
  test::WriteWholeFile(dir / "added", good);
  // An added column, an added table and a new user_version still read, and the rows come back the
  // same.
  Alter(dir / "added", {"ALTER TABLE rows ADD COLUMN colour TEXT", "CREATE TABLE notes(x)",
                        "PRAGMA user_version = 2"});
  test::WriteWholeFile(dir / "unnumbered", good);
  // A non-numeric minimum reader version is reported as damage, not as a newer format.
  Alter(dir / "unnumbered", {"UPDATE meta SET value = 'two' WHERE key = 'min_reader_version'"});
  // Only the first 2048 bytes of a good file are kept.
  test::WriteWholeFile(dir / "cut", std::vector<uint8_t>(good.begin(), good.begin() + 2048));
  test::WriteWholeFile(dir / "text", {'h', 'e', 'l', 'l', 'o'});

  const struct {
    const char* file;
    bool reads;
    const char* says;
  } cases[] = {
      {"other", false, "not a saved scan"},
      {"newer", false, "newer Tovrin"},
      {"added", true, ""},
      {"unnumbered", false, "damaged"},
      {"cut", false, "damaged"},
      {"text", false, "not a saved scan"},
      {"missing", false, "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Clearing the error keeps an earlier case's message from satisfying this case's search.
    error.clear();
    const std::optional<SavedScan> scan = ReadSavedScan(dir / c.file, &error);
    EXPECT_EQ(scan.has_value(), c.reads);
    if (!c.reads) {
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
  }
  ExpectSameRows(ReadSavedScan(dir / "added", &error)->rows, Sample().rows);
}

TEST(SavedScan, TheVolumeCheckTellsTheScannedVolumeFromOthers) {
  const std::string names = test::FixtureImage("names");
  const std::string demo = test::FixtureImage("demo-volume");
  if (names.empty() || demo.empty()) GTEST_SKIP() << "fixture volumes missing";
  const std::optional<VolumeIdentity> identity = ReadVolumeIdentity(VolumeSource{names});
  ASSERT_TRUE(identity);

  // The same serial with another geometry, and no NTFS at all.
  test::BootSectorFields fields;
  fields.serial = identity->serial;
  // The serial stays the same while the sectors per cluster double, so only the geometry tells the
  // volumes apart.
  fields.sectorsPerCluster = static_cast<uint8_t>(identity->geometry.SectorsPerCluster * 2);
  const test::TempFile otherGeometry = test::BootSectorOnlyImage(fields);
  // Only the OEM field changes from the previous image, so the result comes from that field alone.
  fields.oem = "EXFAT   ";
  const test::TempFile notNtfs = test::BootSectorOnlyImage(fields);

  const struct {
    std::string path;
    VolumeMatch match;
    const char* says;
  } cases[] = {
      {names, VolumeMatch::Same, ""},
      {demo, VolumeMatch::OtherSerial, "serial"},
      {otherGeometry.Path(), VolumeMatch::OtherGeometry, "geometry"},
      {notNtfs.Path(), VolumeMatch::NotNtfs, "no NTFS"},
      {"/nonexistent/volume.img", VolumeMatch::CannotOpen, "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const VolumeCheck check = CheckSameVolume(VolumeSource{c.path}, *identity);
    EXPECT_EQ(check.match, c.match);
    const std::string text = VolumeCheckText(check, *identity);
    // The text is empty only for a match; for a match the expected text is also empty, and an
    // empty search matches any text.
    EXPECT_EQ(text.empty(), c.match == VolumeMatch::Same);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tovrin

int main(int argc, char** argv) {
  // Qt's SQL drivers are plugins, which need an application object; this one lives for the whole
  // test run.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
