#pragma once

// The few things the scan asks of the window. The window runs each on its UI
// thread and returns only when it is done (so it sees them in the walk's
// order); tovrin-cli and the tests implement them directly.

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/Geometry.h"
#include "ntfs/Volume.h"
#include "scan/ResultRow.h"

namespace tovrin {

// The missing bytes of an image cut short in whole megabytes, rounded up: a
// few missing bytes are not "0 MB".
int64_t MissingMegabytes(int64_t missingBytes);
// "镜像比卷短 N MB，卷末尾的文件无法完整恢复。"
QString ShortImageWarning(int64_t missingBytes);

// The volume summary labels the scan fills in.
enum class ScanLabel {
  DriveName,             // lblDriveName
  DriveSerial,           // lblDriveSerial
  DriveSize,             // lblDriveSize
  DriveMFTLocation,      // lblDriveMFTLocation
  DriveMFTSize,          // lblDriveMFTSize
  DriveMFTRecordsCount,  // lblDriveMFTRecordsCount
};

// The buttons the scan enables or disables.
enum class ScanButton {
  Recover,  // btnRecover
  Btn1,     // btn1
  Btn2,     // btn2
};

class ScanWindow {
 public:
  virtual ~ScanWindow() = default;
  virtual void SetCaption(ScanLabel label, const QString& text) = 0;
  // The geometry of the volume about to be walked and which volume it is,
  // given just before the list is emptied for its rows: a later recovery
  // reads the record locations of those rows on that volume with that geometry.
  virtual void SetDiskInfo(const TDISK_INFORMATION& geometry, const VolumeSource& volume) = 0;
  // Removes every row of lv1.
  virtual void ClearRows() = 0;
  // Appends the rows at the end of lv1, unchecked, in order, then sets
  // lblDelCount to "已删除数量：" and the number of rows lv1 now holds.
  virtual void AppendRows(std::vector<TResultRow>&& rows) = 0;
  virtual int64_t RowCount() = 0;
  // After the walk (a stopped one too), before the end message: each row's
  // state and folder, by record number (rows may have been sorted meanwhile).
  virtual void SetRowDetails(std::vector<TRowDetails>&& details) = 0;
  // pb1: maximum, then minimum 0, then position 0.
  virtual void SetProgressRange(int64_t maximum) = 0;
  virtual void SetProgressPosition(int64_t position) = 0;
  virtual void SetScanButtonCaption(const QString& text) = 0;
  virtual void SetButtonEnabled(ScanButton button, bool enabled) = 0;
  // A modal message box with one OK button.
  virtual void ShowMessage(const QString& text) = 0;
  // Before the walk: the image or device ends missingBytes before the end of
  // the volume its boot sector describes, so the files at the volume's end
  // cannot be restored whole. The window says ShortImageWarning.
  virtual void WarnShortImage(int64_t missingBytes) {
    ShowMessage(ShortImageWarning(missingBytes));
  }
};

}  // namespace tovrin
