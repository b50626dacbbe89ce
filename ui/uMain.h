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

#include <QString>
#include <QStringList>
#include <QWidget>

#include "ntfs/Geometry.h"
#include "ntfs/Volume.h"
#include "scan/ResultRow.h"
#include "ui/DriveControls.h"
#include "ui/ResultListModel.h"
#include "ui/update/HttpClient.h"
#include "ui/update/ProgramPlace.h"

class QCheckBox;
class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QToolButton;

namespace tovrin {

class TWaitHintWindow;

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
  QListWidget* lstDriveList = nullptr;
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
  bool shown_ = false;
};

// The one main window; null before it is created and after it is destroyed.
extern TMainForm* MainForm;

}  // namespace tovrin

Q_DECLARE_METATYPE(tovrin::VolumeSource)
