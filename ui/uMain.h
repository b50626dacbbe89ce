#pragma once

// The main window: the drive list and volume summary on the left, the command
// bar, the result list and the progress bar on the right.
//
// The handlers live in several files so that each command has one owner:
//   uMain.cpp        layout, FormCreate, FormDestroy, btn1Click
//   uMainScan.cpp    FillDriveList, CheckNTFS, btnScanClick
//   uMainRecover.cpp btnRecoverClick, btn2Click, chk1Click, sorting, the column lock,
//                    dirlstDLBChange
//   uMainUpdate.cpp  FormShow and the update check
//   uMainFilter.cpp  the filter row, the deleted count, the preview, the list's
//                    context menu and Space
//   uMainFiles.cpp   opening images and saved scans, saving a scan, exporting the list

#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

#include <QDateTime>
#include <optional>

#include "ntfs/Geometry.h"
#include "ntfs/Volume.h"
#include "scan/ResultRow.h"
#include "scan/SavedScan.h"
#include "ui/DriveControls.h"
#include "ui/ResultListModel.h"
#include "ui/RowFilter.h"
#include "ui/update/HttpClient.h"
#include "ui/update/ProgramPlace.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QToolButton;

namespace tovrin {

class TWaitHintWindow;
class PreviewPane;

// Position of the column whose header was clicked last; read by lv1Compare.
extern int SortColumn;

// Volume image paths given on the command line; set before MainForm is
// created, read by the drive listing.
extern QStringList ImageArguments;

// An item of lstDriveList keeps the path of its volume (a block device or an
// image file) under this role; its text is only what the user sees. Its
// tooltip shows the path in full.
inline constexpr int kVolumePathRole = Qt::UserRole;
// ... and the volume to open, a VolumeSource (the whole path or one
// partition's byte range of it), which the scan reads.
inline constexpr int kVolumeSourceRole = Qt::UserRole + 2;

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // Controls, in the order the window declares them. All are owned by the window.
  QFrame* pnl1 = nullptr;  // left column
  QFrame* pnl2 = nullptr;  // right area
  QFrame* pnl3 = nullptr;  // command bar
  QFrame* pnl4 = nullptr;  // button bar of the left column
  QPushButton* btnScan = nullptr;
  DriveListWidget* lstDriveList = nullptr;
  DriveComboBox* drvcbbDCB = nullptr;
  DirectoryListBox* dirlstDLB = nullptr;
  QFrame* pnl12 = nullptr;  // volume summary
  QLabel* lblDriveSize = nullptr;
  QLabel* lblDriveSerial = nullptr;
  QLabel* lblDriveName = nullptr;
  QLabel* lblDriveMFTSize = nullptr;  // never visible
  QLabel* lblDriveMFTRecordsCount = nullptr;
  QLabel* lblDriveMFTLocation = nullptr;  // never visible
  QLabel* lblDrive_Title = nullptr;
  ResultListView* lv1 = nullptr;  // the rows are in lv1->Items()
  QFrame* pnl5 = nullptr;         // holds the progress bar
  QLineEdit* edtPath = nullptr;
  QLabel* lbl1 = nullptr;  // never visible
  QLabel* lbl2 = nullptr;  // never visible
  QLabel* lblDelCount = nullptr;
  QProgressBar* pb1 = nullptr;
  QSplitter* spl1 = nullptr;  // between pnl1 and pnl2
  QRadioButton* rb1 = nullptr;
  QCheckBox* chk1 = nullptr;
  QRadioButton* rb2 = nullptr;
  QPushButton* btnRecover = nullptr;
  QPushButton* btn1 = nullptr;
  QFrame* spl2 = nullptr;  // 2-pixel bar at the top of pnl12
  QFrame* spl3 = nullptr;  // 2-pixel bar at the bottom of pnl12
  THttpClient idhtp1;      // HTTP client of the update check, one for the window's life
  QFrame* pnl6 = nullptr;  // holds the search box
  QLineEdit* edt1 = nullptr;
  QToolButton* btn2 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;  // never visible; splits the version file into lines
  // Under the drive list, shown only when no disk could be opened for lack of
  // rights: what is missing, and a button that starts Tovrin again with
  // administrator rights through pkexec.
  QFrame* pnlRights = nullptr;
  QLabel* lblRights = nullptr;
  // Under the drive list: the ddrescue map files found beside the images listed.
  QLabel* lblMapFile = nullptr;
  QPushButton* btnRunAsAdmin = nullptr;
  // Beyond the design: the third naming option, beside rb1 and rb2, that
  // restores each file into its original folder below the target directory.
  QRadioButton* rb3 = nullptr;
  // Under the drive list: opens image files (and saved scans), as dropping
  // them on the list does.
  QFrame* pnlOpen = nullptr;
  QPushButton* btnOpenImage = nullptr;
  // The filter row between the command bar and the list.
  QFrame* pnlFilter = nullptr;
  QComboBox* cbbType = nullptr;  // 全部 / 图片 / 文档 / 音频 / 视频 / 压缩包 / 其他
  QLineEdit* edtMinSize = nullptr;
  QLineEdit* edtMaxSize = nullptr;
  QCheckBox* chkDate = nullptr;  // the modification date range applies
  QDateEdit* dtpFrom = nullptr;
  QDateEdit* dtpTo = nullptr;
  QCheckBox* chkWhole = nullptr;  // 只显示可完整恢复的
  QToolButton* btnFolder = nullptr;
  // The folder tree btnFolder opens (built when it opens); null while closed.
  QWidget* FolderPopup = nullptr;
  // The list above the preview, one above the other.
  QSplitter* splList = nullptr;
  PreviewPane* pnlPreview = nullptr;
  // Beside the progress bar: saving the scan, exporting the list shown,
  // and showing or hiding the preview.
  QPushButton* btnSaveScan = nullptr;
  QPushButton* btnExport = nullptr;
  QToolButton* btnPreview = nullptr;

  // The filter object that keeps lv1's column widths fixed while installed
  // (InstallColumnLock / RemoveColumnLock); null when none is installed.
  QObject* FListViewOldWndProc = nullptr;
  // The wait pop-up of the update download; created on first use.
  TWaitHintWindow* MyNoWaitWnd = nullptr;
  // Where the running program lies and how it was built: the update check
  // offers nothing for a program it may not replace.
  ProgramPlace runningProgram = RunningProgram();
  // Geometry of the volume scanned last: written by the scan worker (on the
  // UI thread), copied into each recovery.
  TDISK_INFORMATION diskInfo{};
  // The volume that geometry belongs to: the one the record locations of the
  // rows point into (a partition's range when it is one of a disk).
  VolumeSource diskInfoVolume;
  // The target directory the user agreed to restore into although it lies on
  // the disk of the volume scanned last (the path's bytes).
  std::string acceptedOnScannedDisk;
  // What that volume was when it was scanned (or when the saved scan was):
  // a restore, and a preview, first check it is still the same one.
  std::optional<VolumeIdentity> diskInfoIdentity;
  QString diskInfoLabel;
  // When the walk of the rows in the list began, and whether it was stopped.
  QDateTime scannedAt;
  bool scanStopped = false;
  // Rows to restore instead of the ticked ones, while 恢复所选 runs btnRecoverClick.
  std::shared_ptr<const QSet<QString>> recoverOnly;

  // Handlers.
  void FormCreate();
  void FormDestroy();
  void FormShow();
  void btnScanClick();
  void btnRecoverClick();
  void btn1Click();
  void btn2Click();
  void chk1Click();
  void dirlstDLBChange();
  void lv1ColumnClick(int column);
  // Negative, zero or positive as Item1 sorts before, with or after Item2.
  int lv1Compare(const TResultRow& Item1, const TResultRow& Item2) const;
  // Sees every event of lv1's header while the column lock is installed;
  // true swallows the event.
  bool ListViewWndProc(QObject* watched, QEvent* event);
  // The four signature characters of the volume's boot sector ("NTFS" for an
  // NTFS volume), empty when the volume cannot be opened.
  QString CheckNTFS(const QString& aDrive);
  // The same for a partition's range; openError (when given) receives the
  // errno of a failed open, 0 otherwise.
  QString CheckNTFS(const VolumeSource& aDrive, int* openError = nullptr);
  // Starts Tovrin again through pkexec with the same image arguments; this
  // window hides until that one ends, and comes back (saying why) unless it
  // ran and ended well.
  void btnRunAsAdminClick();

  // Parts of FormCreate / FormDestroy owned by the command files.
  void FillDriveList();
  // Appends a volume to lstDriveList, shown as `shown` (its path when empty).
  QListWidgetItem* AddDrive(const QString& volumePath, const QString& shown = {});
  QListWidgetItem* AddDrive(const VolumeSource& volume, const QString& shown = {});
  // Lists the path when it is an NTFS volume, otherwise each NTFS partition
  // its table names, as "name 分区 N". openError as for CheckNTFS.
  void AddVolumesOf(const QString& path, const QString& name, int* openError = nullptr);
  // The ddrescue map lying beside an image (IMAGE.map, IMAGE.mapfile,
  // IMAGE.log), read: its bytes not rescued are set unreadable in `whole`,
  // and lblMapFile says what was used or why it could not be; the item
  // tooltip's line about it, empty for no map.
  QString UseMapFileBeside(const QString& image, VolumeSource& whole);
  // Shows or hides the rights line under the drive list.
  void ShowRightsHint(bool shown);
  // The selected volume's summary in the summary labels; the design's
  // captions while none is selected.
  void ShowVolumeSummary();

  // Opens image files (each NTFS volume in them joins the drive list, the
  // first one selected) and saved scans (their rows fill the list). What
  // cannot be opened is said in one message.
  void OpenImages(const QStringList& paths);
  // Fills the list from a saved scan; false (and said why) when it cannot be read.
  bool OpenSavedScan(const QString& path);
  // Comes to the front, as a second start of the program asks.
  void BringToFront();
  void btnOpenImageClick();
  void btnSaveScanClick();
  void btnExportClick();
  // The scan in the list as a saved scan, to be written.
  SavedScan ScanToSave() const;
  // Writes the scan to `path` on a worker (the list stays usable); the
  // outcome is said in a message. False when it cannot start.
  bool SaveScanTo(const QString& path);
  // Writes the rows shown, in their order, to `path`: CSV (UTF-8 with a
  // byte order mark) unless it ends in .tsv or .txt. False, said why, when
  // it cannot.
  bool ExportListTo(const QString& path);

  // The filter row's values as a filter, applied to the list.
  RowFilter FilterOfControls() const;
  void ApplyFilter();
  // Shows only the rows of this folder and below ("" for every folder), or
  // lifts the folder filter (nullopt).
  void ChooseFolder(const std::optional<QString>& folder);
  void btnFolderClick();
  // "已删除数量：N", and "（显示 M）" after it while the filter hides rows.
  void UpdateDelCount();
  // Shows a deleted count whole: "（显示 M）" goes onto a second line when
  // the command bar has no room for it.
  void SetDelCountText(const QString& text);
  // The preview of the row selected alone.
  void PreviewSelection();
  // The list's context menu, and what its entries do.
  void lv1ContextMenu(const QPoint& position);
  // A new context menu for the selection (the caller owns it).
  QMenu* ListMenu();
  void CheckSelected(bool checked);
  void RecoverSelected();
  void CopySelectedPaths();
  void InstallColumnLock();
  void RemoveColumnLock();

  // The update check run by FormShow.
  void CheckUpdate();
  QString GetFileVersionStr(const QString& fileName);
  void DownloadUpdate();
  void ShowWaitWnd();
  void HideWaitWnd();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLeftColumn();
  void BuildRightArea();
  void BuildFilterRow();
  bool shown_ = false;
  // The column sorted last and whether downward: a second click on its
  // header sorts it the other way.
  int sortedColumn_ = -1;
  bool sortedDescending_ = false;
  // The last search and whether the list is as it was then: Enter again
  // moves to the next match instead of searching anew.
  QString lastSearch_;
  bool searchCurrent_ = false;
  // The folder filter chosen in the tree.
  std::optional<QString> folderFilter_;
  // A scan is being written to a file.
  bool saving_ = false;
};

// A block device the drive listing looks at.
struct BlockDevice {
  QString path;
  bool isPartition = false;
  // A whole device whose partitions have nodes of their own (/dev/sdb beside
  // /dev/sdb1): they are listed, not it.
  bool partitionsListed = false;
};
// The block devices under a directory laid out as /sys/class/block,
// partitions and whole disks, in name order. RAM disks, loop devices with
// nothing behind them and devices of 0 sectors hold no volume.
std::vector<BlockDevice> ListedBlockDevices(const QString& sysClassBlock);

// The one main window; null before it is created and after it is destroyed.
extern TMainForm* MainForm;

}  // namespace tovrin

Q_DECLARE_METATYPE(tovrin::VolumeSource)
