#pragma once

// The recovery worker: restores every checked row of the result list into
// the target directory, one row after the other.

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/Geometry.h"
#include "recover/HeldDirectory.h"
#include "recover/RecoverFile.h"
#include "recover/RecoverWindow.h"
#include "recover/SafeName.h"

namespace tovrin {

// A checked row that wrote nothing, and where it was going.
struct RecoverFailure {
  RecoverResult result;
  std::string location;   // the row's record location text
  std::string directory;  // the target directory (the path's bytes)
  std::string volume;     // the volume read (the path's bytes)
};

struct RecoverSummary {
  int written = 0;  // checked rows whose file was written, zero-filled ones included
  int failed = 0;   // checked rows that wrote nothing
  // The run ended before a row whose target directory lies on the scanned
  // volume (or on its disk, and the window was told not to go on); the rows
  // not reached count as failed.
  bool refused = false;
  // Written rows that are not whole: content that could not be read, written
  // as zeros, or part of the recorded size not written at all.
  int zeroFilled = 0;
  // Written rows whose file other files had partly or wholly overwritten:
  // what was restored is not, or not all, the file's own content.
  int overwritten = 0;
  // Temporary files an interrupted restore had left in the directories
  // written to: removed, and left alone (another program's, or in use); the
  // path of the first of each.
  int leftoversRemoved = 0;
  int leftoversKept = 0;
  std::string firstLeftoverRemoved = {};
  std::string firstLeftoverKept = {};
  std::optional<RecoverFailure> firstFailure;  // the first of the failed rows
};

// Why a row wrote nothing, in plain words, and where: "原因：权限不足（/mnt/usb）".
QString RecoverFailureReason(const RecoverFailure& failure);

// The completion message: "文件数据恢复完成！" ("文件数据恢复失败！" when
// rows failed and none was written); when rows failed, the numbers restored
// and not restored and the first failure's reason; when files have
// unreadable parts, how many; when files were overwritten by others before,
// how many; when an interrupted restore had left temporary files, how many
// were removed and how many left alone.
QString RecoverCompletionMessage(const RecoverSummary& summary);

// Why nothing is restored into a directory on the scanned volume itself.
QString TargetOnScannedVolumeText();
// The question asked before restoring onto another part of the scanned disk.
QString TargetOnScannedDiskQuestion();

// Writes the record at byte offset location to the first free name of the
// form "stem (n)ext" inside directory (n = 0 is the name itself); an existing
// file is never replaced. targetPath receives the path tried last. number,
// when given, holds the first n to try (the names below it are known to be
// taken) and receives the n of targetPath.
// directoryFd: the directory already open (its path in directory), or -1.
RecoverResult RecoverToFreeName(RecoverySource& source, int64_t location,
                                const std::string& directory, const SafeName& name,
                                std::string* targetPath, int* number = nullptr,
                                int directoryFd = -1);

class TRecoverThread {
 public:
  // curDrive is the volume that was scanned (image file or block device,
  // whole or one partition), its path's bytes as the scan had them;
  // FileCount the rows checked at the start, only the progress maximum.
  TRecoverThread(VolumeSource curDrive, int FileCount, const TDISK_INFORMATION& diskInfo)
      : FdiskInfo(diskInfo), FFileCount(FileCount), FCurDrive(std::move(curDrive)) {}
  TRecoverThread(const std::string& curDrive, int FileCount, const TDISK_INFORMATION& diskInfo)
      : TRecoverThread(VolumeSource{curDrive}, FileCount, diskInfo) {}

  // The run: every checked row in list order, reading the check mark, the
  // naming option and the directory when it reaches the row. A directory is
  // looked up once, when the first row reaches it, and held open to the end
  // of the run (HeldDirectory): every file and folder is made inside that
  // descriptor, whatever the path names later. Before the first file into a
  // directory, where it lies is checked (CheckRestoreTarget, MayRestoreInto):
  // on the scanned volume the run ends with TargetOnScannedVolumeText and
  // nothing more written, on its disk the window is asked whether to go on.
  // The run makes no target directory: a missing one fails its rows.
  RecoverSummary Execute(RecoverWindow& window);
  // A target directory the caller has looked up (and made) already: rows
  // into its path (directory.Path(), as TargetDirectory gives it) are
  // written there, and the path is not looked up again.
  void UseHeldDirectory(HeldDirectory directory) { held_.push_back(std::move(directory)); }
  // Each restore also gives the sha256 of what it wrote (RecoverResult).
  void HashRestoredContent() { hashContent_ = true; }

  // Writes onto the scanned volume all the same (tovrin-cli's
  // --allow-same-volume): the user has been told what it destroys.
  bool FAllowSameVolume = false;

 private:
  // Checks where the directory lies before the first file goes there: false
  // when nothing may be written to it.
  bool AcceptTarget(const HeldDirectory& directory, RecoverWindow& window) const;

  bool hashContent_ = false;
  std::vector<HeldDirectory> held_;
  TDISK_INFORMATION FdiskInfo;
  int FFileCount;
  VolumeSource FCurDrive;
};

}  // namespace tovrin
