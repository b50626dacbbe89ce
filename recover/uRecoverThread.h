#pragma once

// The recovery worker: restores every checked row of the result list into
// the target directory, one row after the other.

#include <QString>
#include <optional>
#include <string>

#include "ntfs/Geometry.h"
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
  int written = 0;     // checked rows whose file was written, zero-filled ones included
  int failed = 0;      // checked rows that wrote nothing
  int zeroFilled = 0;  // written rows with content that could not be read, written as zeros
  std::optional<RecoverFailure> firstFailure;  // the first of the failed rows
};

// Why a row wrote nothing, in plain words, and where: "原因：权限不足（/mnt/usb）".
QString RecoverFailureReason(const RecoverFailure& failure);

// The completion message: "文件数据恢复完成！" ("文件数据恢复失败！" when
// rows failed and none was written); when rows failed, the numbers restored
// and not restored and the first failure's reason; when files have
// unreadable parts, how many.
QString RecoverCompletionMessage(const RecoverSummary& summary);

// Writes the record at byte offset location to the first free name of the
// form "stem (n)ext" inside directory (n = 0 is the name itself); an existing
// file is never replaced. targetPath receives the path tried last. number,
// when given, holds the first n to try (the names below it are known to be
// taken) and receives the n of targetPath.
RecoverResult RecoverToFreeName(RecoverySource& source, int64_t location,
                                const std::string& directory, const SafeName& name,
                                std::string* targetPath, int* number = nullptr);

class TRecoverThread {
 public:
  // curDrive is the volume that was scanned (image file or block device),
  // its path's bytes as the scan had them; FileCount the rows checked at the
  // start, only the progress maximum.
  TRecoverThread(std::string curDrive, int FileCount, const TDISK_INFORMATION& diskInfo)
      : FdiskInfo(diskInfo), FFileCount(FileCount), FCurDrive(std::move(curDrive)) {}

  // The run: every checked row in list order, reading the check mark, the
  // naming option and the directory when it reaches the row.
  RecoverSummary Execute(RecoverWindow& window);

 private:
  TDISK_INFORMATION FdiskInfo;
  int FFileCount;
  std::string FCurDrive;
};

}  // namespace tovrin
