#pragma once

// The recovery worker: restores every checked row of the result list into
// the target directory, one row after the other.

#include <QString>
#include <string>

#include "ntfs/Geometry.h"
#include "recover/RecoverFile.h"
#include "recover/RecoverWindow.h"
#include "recover/SafeName.h"

namespace tovrin {

struct RecoverSummary {
  int written = 0;  // checked rows whose file was written
  int failed = 0;   // checked rows that wrote nothing
};

// The completion message: the plain one when every checked row was written,
// otherwise followed by the numbers restored and not restored.
QString RecoverCompletionMessage(const RecoverSummary& summary);

// Writes the record at location to the first free name of the form
// "stem (n)ext" inside directory (n = 0 is the name itself); an existing file
// is never replaced. targetPath receives the path tried last. number, when
// given, holds the first n to try (the names below it are known to be taken)
// and receives the n of targetPath.
RecoverResult RecoverToFreeName(const std::string& volume, const std::string& location,
                                const TDISK_INFORMATION& diskInfo, const std::string& directory,
                                const SafeName& name, std::string* targetPath,
                                int* number = nullptr);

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
