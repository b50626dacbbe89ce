// tovrin-cli scan --save and recover --from-scan: the rows come from the
// file, the volume is checked to be the one scanned, nothing is replaced.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <set>

#include "tests/cli/CliRunner.h"
#include "tests/support/Fixtures.h"

namespace tovrin {
namespace {

using test::RunCli;

// Renames the saved row of one file, as only the saved file knows it.
void RenameSavedRow(const QString& file, const QString& from, const QString& to) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("edit"));
    db.setDatabaseName(file);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE rows SET name = ? WHERE name = ?"));
    q.bindValue(0, to);
    q.bindValue(1, from);
    ASSERT_TRUE(q.exec());
    ASSERT_EQ(q.numRowsAffected(), 1);
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("edit"));
}

class SavedScanCli : public ::testing::Test {
 protected:
  void SetUp() override {
    names_ = test::FixtureImage("names");
    demo_ = test::FixtureImage("demo-volume");
    if (names_.empty() || demo_.empty()) GTEST_SKIP() << "fixture volumes missing";
    ASSERT_TRUE(dir_.isValid());
    // A copy of its own, which a test may swap for another volume.
    volume_ = dir_.filePath("volume.img").toStdString();
    ASSERT_TRUE(QFile::copy(QString::fromStdString(names_), QString::fromStdString(volume_)));
    saved_ = dir_.filePath("scan.tovrin").toStdString();
  }
  std::string names_, demo_, volume_, saved_;
  QTemporaryDir dir_;
};

TEST_F(SavedScanCli, RestoresFromTheSavedRowsWithoutScanning) {
  const auto scan = RunCli({"scan", volume_, "--save", saved_});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  EXPECT_NE(scan.err.find("saved "), std::string::npos) << scan.err;
  // The same lines as a scan without --save.
  EXPECT_EQ(scan.out, RunCli({"scan", volume_}).out);
  // A name only the saved rows hold: the restore takes its rows from the file.
  RenameSavedRow(QString::fromStdString(saved_), QStringLiteral("说明.txt"),
                 QStringLiteral("from-the-file.txt"));

  const std::string out = dir_.filePath("out").toStdString();
  const auto restored = RunCli({"recover", "--from-scan", saved_, out, "--match", "from-the"});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  std::string sha;
  for (const test::TruthRow& row : test::ReadTruthTable(test::FixtureTruthPath("names")))
    if (row.state == "deleted" && row.name == "说明.txt") sha = row.sha256;
  EXPECT_EQ(test::Sha256OfFile(out + "/from-the-file.txt"), sha);
}

TEST_F(SavedScanCli, RefusesAnotherVolumeAndATakenName) {
  ASSERT_EQ(RunCli({"scan", volume_, "--save", saved_}).exitCode, 0);
  // The name is taken now: refused before the scan, the file left as it is.
  const auto again = RunCli({"scan", volume_, "--save", saved_});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_TRUE(again.out.empty());

  ASSERT_TRUE(QFile::remove(QString::fromStdString(volume_)));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(demo_), QString::fromStdString(volume_)));
  const std::string out = dir_.filePath("out").toStdString();
  const auto refused = RunCli({"recover", "--from-scan", saved_, out});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("another volume: its serial is"), std::string::npos) << refused.err;
  EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));

  const struct {
    std::vector<std::string> args;
    const char* says;
  } wrong[] = {
      {{"recover", "--from-scan", saved_, out, "--partition", "1"}, "--partition has no place"},
      {{"recover", "--from-scan", volume_, out}, "not a saved scan"},
      {{"scan", volume_, "--save"}, "--save needs a FILE"},
      // Its folder is looked up before the walk, not after it.
      {{"scan", volume_, "--save", dir_.filePath("none/scan.tovrin").toStdString()},
       "No such file or directory"},
      {{"scan", volume_, "--save", dir_.path().toStdString() + "/"}, "names no file"},
  };
  for (const auto& w : wrong) {
    const auto result = RunCli(w.args);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.err.find(w.says), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

}  // namespace
}  // namespace tovrin
