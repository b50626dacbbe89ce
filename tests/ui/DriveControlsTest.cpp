/*
 * Tests the drive controls: parsing a mounts table and picking the user's mount points, eliding a
 * path to a pixel width, finding the mount point that holds a path, and the directory list and
 * drive combo box that move together. The directory tests build a fixed tree in a QTemporaryDir
 * and compare canonical paths with what the list reports.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "ui/DriveControls.h"

namespace tovrin {
namespace {

TEST(DriveControls, MountsListOnlyPlacesToSaveTo) {
  // The table mixes pseudo file systems (proc, sysfs, tmpfs, squashfs), a space escaped as \040, a
  // garbage line and a duplicate /home line.
  const QByteArray mounts =
      "overlay / overlay rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /dev tmpfs rw 0 0\n"
      "sysfs /sys sysfs ro 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sda2 /home ext4 rw 0 0\n"
      "/dev/sdb1 /run/media/ann/USB\\040STICK vfat rw 0 0\n"
      "/dev/sdc1 /mnt/win fuseblk rw 0 0\n"
      "/dev/loop0 /snap/core/1 squashfs ro 0 0\n"
      "garbage\n"
      "/dev/sda2 /home ext4 rw 0 0\n";
  const std::vector<MountEntry> parsed = ParseMounts(mounts);
  // There are 11 lines and 10 entries: only the line without fields is dropped, and the parser
  // keeps the duplicate /home.
  ASSERT_EQ(parsed.size(), 10u);
  // The \040 escape is decoded into a plain space.
  EXPECT_EQ(parsed[6].mountPoint, "/run/media/ann/USB STICK");
  // The expected list is sorted, shows /home once, and leaves out /proc, /dev, /sys, /run and the
  // snap mount, while it keeps the overlay root and the fuseblk volume.
  EXPECT_EQ(UserMountPoints(parsed),
            QStringList({"/", "/home", "/mnt/win", "/run/media/ann/USB STICK"}));
}

TEST(DriveControls, ElidePathKeepsTheFileName) {
  QFont font;
  font.setPixelSize(16);
  const QFontMetrics metrics(font);
  // The ellipsis is the single character U+2026, not three dots.
  const QString ellipsis = QStringLiteral("…");
  const auto width = [&](const char* text) { return metrics.horizontalAdvance(QString(text)); };
  // Case widths are measured in the same font: one pixel less than the whole path forces a cut,
  // exactly the width of "…/win10.img" leaves room for nothing else, and 20 pixels less than the
  // file name alone forces the cut into the name.
  const struct {
    const char* what;
    QString text;
    int width;
    QString shown;  // exactly this, or empty: cut, and then...
    QString startsWith;
    QString endsWith;
  } cases[] = {
      {"fits", "/dev/sda1", width("/dev/sda1"), "/dev/sda1", {}, {}},
      {"directories give way",
       "/home/user/images/win10.img",
       width("/home/user/images/win10.img") - 1,
       {},
       "/home/user/",
       "…/win10.img"},
      {"only the file name and the ellipsis fit",
       "/home/user/images/win10.img",
       width("…/win10.img"),
       "…/win10.img",
       {},
       {}},
      {"a file name too long on its own is cut in the middle",
       "/a/a-very-long-image-name.img",
       width("a-very-long-image-name.img") - 20,
       {},
       "a-very",
       ".img"},
      {"a text without a path is cut in the middle",
       QStringLiteral("disk-image-of-a-laptop.img 分区 2"),
       width("disk-image-of-a-laptop"),
       {},
       "disk",
       QStringLiteral("分区 2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString shown = ElidePath(c.text, metrics, c.width);
    // Whether or not the text was cut, the result must never be wider than the width allowed.
    EXPECT_LE(metrics.horizontalAdvance(shown), c.width) << shown.toStdString();
    if (!c.shown.isEmpty()) {
      EXPECT_EQ(shown, c.shown);
      continue;
    }
    // In the cut cases the exact text is not fixed; only the ellipsis, the kept start and the kept
    // end are checked.
    EXPECT_TRUE(shown.contains(ellipsis)) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(c.startsWith)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(c.endsWith)) << shown.toStdString();
  }
}

TEST(DriveControls, MountPointHoldingAPath) {
  const QStringList points{"/", "/home", "/home/ann/disk"};
  const struct {
    const char* path;
    const char* holder;
  } cases[] = {
      {"/home/ann", "/home"},
      {"/home", "/home"},
      {"/homework", "/"},
      {"/home/ann/disk/x", "/home/ann/disk"},
      {"/", "/"},
  };
  // "/homework" is held by "/", not "/home", so matching works on whole path components and not on
  // string prefixes; the deepest matching point wins.
  for (const auto& c : cases) EXPECT_EQ(MountPointHolding(c.path, points), c.holder) << c.path;
  // When no mount point holds the path, the result is empty.
  EXPECT_TRUE(MountPointHolding("/x", {"/home"}).isEmpty());
}

class DirectoryListTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The root is made canonical because the list reports canonical directories, as the first
    // test's check against QDir::current shows.
    root_ = QDir(dir_.path()).canonicalPath();
    // The hidden directory, the nested directory and the plain file give the list entries it must
    // leave out after the root, and a child to show once "a" is entered.
    for (const char* sub : {"b", "a", ".hidden", "a/inner"}) QDir(root_).mkpath(sub);
    QFile file(root_ + "/plain.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QStringList Texts(const DirectoryListBox& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text());
    return texts;
  }
  QListWidgetItem* Item(const DirectoryListBox& list, const QString& text) {
    for (int i = 0; i < list.count(); ++i)
      if (list.item(i)->text() == text) return list.item(i);
    return nullptr;
  }
  QTemporaryDir dir_;
  QString root_;
};

TEST_F(DirectoryListTest, MovesByDoubleClickAndSaysSo) {
  DirectoryListBox list;
  EXPECT_EQ(list.currentDirectory(), QDir::current().canonicalPath());
  QSignalSpy changed(&list, &DirectoryListBox::directoryChanged);

  // "/./a/.." normalises to the root itself and emits one change signal carrying the canonical
  // path.
  ASSERT_TRUE(list.setDirectory(root_ + "/./a/.."));
  EXPECT_EQ(list.currentDirectory(), root_);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toString(), root_);
  const QStringList texts = Texts(list);
  // The list opens with "/" and ends with the current directory followed by its subdirectories in
  // sorted order.
  EXPECT_EQ(texts.first(), "/");
  EXPECT_EQ(texts.mid(texts.size() - 3), QStringList({QDir(root_).dirName(), "a", "b"}));
  EXPECT_EQ(list.currentItem()->text(), QDir(root_).dirName());

  // Emitting itemActivated stands in for a real double-click.
  emit list.itemActivated(Item(list, "a"));  // double-click enters it
  EXPECT_EQ(list.currentDirectory(), root_ + "/a");
  EXPECT_TRUE(Item(list, "inner"));
  emit list.itemActivated(Item(list, QDir(root_).dirName()));  // an ancestor goes back up
  EXPECT_EQ(list.currentDirectory(), root_);
  // There are three signals: the setDirectory call, entering "a" and going back up.
  EXPECT_EQ(changed.count(), 3);

  // A missing path and a plain file are both refused, and neither sends a signal.
  EXPECT_FALSE(list.setDirectory(root_ + "/missing"));
  EXPECT_FALSE(list.setDirectory(root_ + "/plain.txt"));
  EXPECT_TRUE(list.setDirectory(root_));  // already there: no change signal
  EXPECT_EQ(list.currentDirectory(), root_);
  EXPECT_EQ(changed.count(), 3);
}

TEST_F(DirectoryListTest, DriveChoiceMovesTheDirectoryListAndFollowsIt) {
  DirectoryListBox list;
  DriveComboBox drives;
  drives.setDirList(&list);
  // The second argument is the current directory, and "/" is chosen because root_ lies under "/"
  // but not under root_/a.
  drives.SetMountPoints({"/", root_ + "/a"}, root_);
  EXPECT_EQ(drives.currentMountPoint(), "/");

  emit drives.activated(1);  // the user picks the second file system
  EXPECT_EQ(list.currentDirectory(), root_ + "/a");
  EXPECT_EQ(drives.currentMountPoint(), root_ + "/a");

  list.setDirectory(root_ + "/b");  // leaving it by the directory list
  EXPECT_EQ(drives.currentMountPoint(), "/");

  // The second mount point does not exist, so activating it leaves both the list and the combo box
  // where they were.
  drives.SetMountPoints({"/", root_ + "/gone"}, list.currentDirectory());
  emit drives.activated(1);  // unmounted meanwhile: nothing moves
  EXPECT_EQ(list.currentDirectory(), root_ + "/b");
  EXPECT_EQ(drives.currentMountPoint(), "/");
}

}  // namespace
}  // namespace tovrin
