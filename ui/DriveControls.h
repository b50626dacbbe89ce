#pragma once

// The target directory chooser: a combo box of the mounted file systems
// (drvcbbDCB) linked to a directory list box (dirlstDLB); and how the drive
// list (lstDriveList) shows a volume's path in its narrow column.

#include <QComboBox>
#include <QFontMetrics>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <vector>

namespace tovrin {

struct MountEntry {
  QString device;
  QString mountPoint;
  QString type;
};

// Parses the text of /proc/self/mounts; octal escapes such as \040 (a space)
// in the fields are decoded. Malformed lines are skipped.
std::vector<MountEntry> ParseMounts(const QByteArray& text);
// The mount points a user can save files to: kernel and pseudo file systems
// and everything under /proc, /sys, /dev and /run (but /run/media) left out;
// each listed once, sorted.
QStringList UserMountPoints(const std::vector<MountEntry>& mounts);
// The mount point of the list that holds the path (the longest one that is
// the path or one of its ancestors); empty when none does.
QString MountPointHolding(const QString& path, const QStringList& mountPoints);

// Rows of a fixed height, indented by the level kept in the item's
// kIndentRole (10 pixels a level).
class FixedRowHeightDelegate : public QStyledItemDelegate {
 public:
  static constexpr int kIndentRole = Qt::UserRole + 1;
  FixedRowHeightDelegate(int height, QObject* parent);
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  int height_;
};

// A text cut to fit `width` pixels. A path keeps its last component whole
// and gives up the directories before it ("/home/us…/win10.img"); a last
// component too long on its own, or a text without "/", is cut in the middle.
QString ElidePath(const QString& text, const QFontMetrics& metrics, int width);

// Rows of the drive list: fixed height, as wide as the list (never scrolled
// sideways), texts cut by ElidePath.
class VolumeListDelegate : public FixedRowHeightDelegate {
 public:
  using FixedRowHeightDelegate::FixedRowHeightDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The drive list: takes files dropped on it (image files to open), and
// says what to do while it holds nothing.
class DriveListWidget : public QListWidget {
  Q_OBJECT

 public:
  explicit DriveListWidget(QWidget* parent = nullptr);
  // Said in the empty list.
  static QString EmptyText();
  // The list is empty and says so.
  bool ShowsEmptyText() const { return count() == 0; }

 signals:
  void filesDropped(const QStringList& paths);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// Shows the path from the root down to the current directory, then the
// current directory's subdirectories. Double-click (or Enter) on an entry
// makes it the current directory.
class DirectoryListBox : public QListWidget {
  Q_OBJECT

 public:
  // Starts at the process's current directory.
  explicit DirectoryListBox(QWidget* parent = nullptr);

  QString currentDirectory() const { return current_; }
  // Moves to an existing directory (made absolute and canonical); false and
  // no change when it is not one.
  bool setDirectory(const QString& path);
  // Reads the current directory's subdirectories again (after a restore
  // made some), keeping where the list is scrolled to.
  void Refresh();

 signals:
  void directoryChanged(const QString& directory);

 private:
  void Fill();
  // Scrolls so that the current directory shows with as many of the
  // folders above it as fit, the root first when they all do.
  void ShowCurrent();
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  QString current_;
  // The user has scrolled since the list was filled: a resize leaves it.
  bool scrolledByUser_ = false;
};

// The mounted file systems by mount point; starts on the one holding the
// current directory. Choosing one moves the linked directory list to its root,
// and it follows the directory list onto another file system.
class DriveComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit DriveComboBox(QWidget* parent = nullptr);

  void setDirList(DirectoryListBox* dirList);
  // Replaces the list, selecting the entry that holds `directory`.
  void SetMountPoints(const QStringList& mountPoints, const QString& directory);
  QString currentMountPoint() const { return currentText(); }
  // The text the box draws: the mount point cut to fit (ElidePath), never
  // clipped; the whole of it is the tooltip and the list's entry.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void FollowDirectory(const QString& directory);
  DirectoryListBox* dirList_ = nullptr;
};

}  // namespace tovrin
