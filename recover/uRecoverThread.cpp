#include "recover/uRecoverThread.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

#include "ntfs/BootSector.h"
#include "recover/TargetFile.h"
#include "recover/TargetFolders.h"

namespace tovrin {

std::optional<CheckedRow> RecoverWindow::NextCheckedRow(int from, int end) {
  for (int i = from; i < end; ++i) {
    if (!IsChecked(i)) continue;
    CheckedRow row;
    row.position = i;
    row.directory = TargetDirectory();
    row.keepFolders = IsRb3Checked();
    row.useRecordedName = IsRb1Checked() || row.keepFolders;
    row.caption = Caption(i);
    row.name = SubItem0(i);
    row.folder = Folder(i);
    row.lostClusters = LostClusters(i);
    return row;
  }
  return std::nullopt;
}

void RecoverWindow::AdvanceProgress() { SetProgressPosition(ProgressPosition() + 1); }

void RecoverWindow::RowFinished(const CheckedRow&, const std::string&, const RecoverResult&) {}

bool RecoverWindow::AcceptTargetOnScannedDisk(const std::string&, const TargetCheck&) {
  return true;
}

void RecoverWindow::ShowCompletion(const RecoverSummary& summary) {
  ShowMessage(RecoverCompletionMessage(summary));
}

void RecoverWindow::LeftoversFound(const std::string&, const LeftoverFiles&) {}

namespace {

// The worker's words for the rule on where a restore may write.
class WorkerQuestions : public TargetPlaceQuestions {
 public:
  WorkerQuestions(RecoverWindow& window, const std::string& directory)
      : window_(window), directory_(directory) {}
  bool AcceptOnScannedDisk(const TargetCheck& check) override {
    return window_.AcceptTargetOnScannedDisk(directory_, check);
  }
  void Refused(const TargetCheck&) override { window_.ShowMessage(TargetOnScannedVolumeText()); }

 private:
  RecoverWindow& window_;
  const std::string& directory_;
};

// Removes what an interrupted restore left in a directory about to be
// written to, and tells.
void ClearLeftovers(int directoryFd, const std::string& directory, RecoverWindow& window,
                    RecoverSummary& summary) {
  const LeftoverFiles found = RemoveLeftoverTemporaryFiles(directoryFd);
  if (!found.Any()) return;
  summary.leftoversRemoved += found.removed;
  summary.leftoversKept += found.kept;
  for (const LeftoverFile& file : found.named) {
    std::string& first = file.removed ? summary.firstLeftoverRemoved : summary.firstLeftoverKept;
    if (first.empty()) first = JoinTargetPath(directory, file.name);
  }
  window.LeftoversFound(directory, found);
}

// A directory of the run, looked up once, and what was decided about it.
struct RunDirectory {
  HeldDirectory held;
  bool decided = false;
  bool accepted = false;
};

// The common reasons a target cannot be written, in plain words; the
// system's own text for the others.
QString TargetErrorText(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return QStringLiteral("权限不足");  // permission denied
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("磁盘空间不足");  // no space left
    case EROFS:
      return QStringLiteral("只读文件系统");  // read-only file system
    case ENOENT:
    case ENOTDIR:
      return QStringLiteral("目录不存在");  // no such directory
    default: {
      char buffer[256];
      return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
    }
  }
}

QString StatusText(RecoverStatus status) {
  switch (status) {
    case RecoverStatus::BadLocation:
      return QStringLiteral("记录位置无效");  // the record location is not valid
    case RecoverStatus::VolumeNotOpened:
      return QStringLiteral("无法打开磁盘");  // the volume cannot be opened
    case RecoverStatus::NotAFileRecord:
      return QStringLiteral("该位置没有完好的文件记录");  // no intact file record there
    case RecoverStatus::NotDeleted:
      return QStringLiteral("该记录已被重新使用");  // the record is in use again
    case RecoverStatus::NoData:
      return QStringLiteral("记录中没有可用的数据");  // the record holds no usable data
    case RecoverStatus::BadRunList:
      return QStringLiteral("数据位置信息已损坏");  // the data run list is damaged
    case RecoverStatus::Unsupported:
      return QStringLiteral("无法完整还原文件内容");  // the content cannot be rebuilt faithfully
    case RecoverStatus::ReadFailed:
      return QStringLiteral("无法读取磁盘");  // the volume cannot be read
    case RecoverStatus::TargetExists:
      return QStringLiteral("同名文件已存在");  // a file of that name exists
    case RecoverStatus::BadGeometry:
      return QStringLiteral("磁盘参数无效");  // the volume geometry is impossible
    case RecoverStatus::Written:
    case RecoverStatus::TargetFailed:
      break;
  }
  return QString::fromUtf8(RecoverStatusText(status));
}

}  // namespace

QString RecoverFailureReason(const RecoverFailure& failure) {
  const RecoverResult& result = failure.result;
  QString why;
  std::string where = failure.location;
  switch (result.status) {
    case RecoverStatus::TargetFailed: {
      const int error = result.systemError;
      why = error != 0 ? TargetErrorText(error)
                       : QString::fromUtf8(result.detail.empty() ? RecoverStatusText(result.status)
                                                                 : result.detail.c_str());
      where = failure.directory;
      break;
    }
    case RecoverStatus::TargetExists:
      why = StatusText(result.status);
      where = failure.directory;
      break;
    case RecoverStatus::VolumeNotOpened:
    case RecoverStatus::ReadFailed:
    case RecoverStatus::BadGeometry:
      why = StatusText(result.status);
      where = failure.volume;
      break;
    default:
      why = StatusText(result.status);
  }
  return QStringLiteral("原因：%1（%2）")
      .arg(why, QFile::decodeName(QByteArray::fromStdString(where)));
}

QString TargetOnScannedVolumeText() {
  return QStringLiteral(
      "目标目录位于正在扫描的磁盘分区上，恢复会覆盖待恢复的数据，请选择其他磁盘上的目录。");
}

QString TargetOnScannedDiskQuestion() {
  // The target directory is on the same disk as the partition being scanned;
  // writing adds wear to that disk. Go on?
  return QStringLiteral(
      "目标目录与正在扫描的分区在同一块磁盘上，写入会加重这块磁盘的负担。是否继续？");
}

QString RecoverCompletionMessage(const RecoverSummary& summary) {
  const bool nothingWritten = summary.written == 0 && summary.failed > 0;
  QString text = nothingWritten ? QStringLiteral("文件数据恢复失败！")  // recovery failed!
                                : QStringLiteral("文件数据恢复完成！");
  if (summary.failed > 0) {
    text += QStringLiteral("\n已恢复 %1 个文件，%2 个文件未能恢复。")
                .arg(summary.written)
                .arg(summary.failed);
    if (summary.firstFailure) text += u'\n' + RecoverFailureReason(*summary.firstFailure);
  }
  if (summary.overwritten > 0) {
    // "Of these, K files' content was partly or wholly overwritten."
    text += QStringLiteral("\n其中 %1 个文件的内容已被部分或全部覆盖。").arg(summary.overwritten);
  }
  if (summary.zeroFilled > 0) {
    // "N files are incomplete: part of their content could not be read."
    text += QStringLiteral("\n%1 个文件的内容不完整：部分内容无法读取。").arg(summary.zeroFilled);
  }
  const auto path = [](const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
  };
  if (summary.leftoversRemoved > 0) {
    // "Removed N temporary files an earlier, interrupted restore had left (such as X)."
    text += QStringLiteral("\n已删除此前中断的恢复留下的 %1 个临时文件（如 %2）。")
                .arg(summary.leftoversRemoved)
                .arg(path(summary.firstLeftoverRemoved));
  }
  if (summary.leftoversKept > 0) {
    // "N files that look like such temporary files were left alone (such as
    // X): they may be another program's, or in use."
    text +=
        QStringLiteral("\n%1 个类似的临时文件未删除（如 %2）：它们可能属于其他程序，或正在使用。")
            .arg(summary.leftoversKept)
            .arg(path(summary.firstLeftoverKept));
  }
  return text;
}

RecoverResult RecoverToFreeName(RecoverySource& source, int64_t location,
                                const std::string& directory, const SafeName& name,
                                std::string* targetPath, int* number, int directoryFd) {
  targetPath->clear();
  if (directory.empty()) {
    RecoverResult none;
    none.status = RecoverStatus::TargetFailed;
    none.detail = "no target directory";
    return none;
  }
  // Every number is tried, however many files of the name there are already.
  for (int n = number ? std::max(0, *number) : 0;; ++n) {
    if (number) *number = n;
    *targetPath = JoinTargetPath(directory, NumberedFileName(name, n));
    // RecoverFile looks at the name before it writes anything and gives it
    // its file only if it is still free then: the check that cannot race.
    RecoverResult result = source.Recover(location, *targetPath, directoryFd);
    if (result.status != RecoverStatus::TargetExists) return result;
    if (n == std::numeric_limits<int>::max()) {
      result.detail = "every numbered form of the name is taken";
      return result;
    }
  }
}

RecoverSummary TRecoverThread::Execute(RecoverWindow& window) {
  window.SetProgressMax(FFileCount);
  window.SetProgressMin(0);
  window.SetProgressPosition(0);
  window.SetButtonEnabled(RecoverButton::Scan, false);

  RecoverSummary summary;
  // One source for every row: the volume is opened and its MFT mapped once.
  RecoverySource source(FCurDrive, FdiskInfo);
  if (hashContent_) source.HashContent();
  TargetFolders folders;
  // For each first-choice path, the numbered names below this are taken: many
  // rows of one name (desktop.ini, Thumbs.db...) then cost one try each
  // instead of a walk over all the names the earlier rows took.
  std::unordered_map<std::string, int> takenBelow;
  // The directories of the run by their path, each looked up once.
  std::unordered_map<std::string, RunDirectory> directories;
  for (HeldDirectory& held : held_) {
    const std::string path = held.Path();
    directories[path].held = std::move(held);
  }
  held_.clear();
  // Directories (device, inode) already cleared of leftover temporary files.
  std::set<std::pair<dev_t, ino_t>> cleared;
  const int rowCount = window.RowCount();
  for (int i = 0; i < rowCount; ++i) {
    const std::optional<CheckedRow> row = window.NextCheckedRow(i, rowCount);
    if (!row) break;
    i = row->position;
    const bool hasDirectory = !row->directory.empty();
    RunDirectory* run = nullptr;
    if (hasDirectory) {
      auto [entry, added] = directories.try_emplace(row->directory);
      run = &entry->second;
      if (added) run->held = HeldDirectory(row->directory, HeldDirectory::Missing::Fails);
      if (!run->decided) {
        run->decided = true;
        // One that cannot be had fails its rows on its own, but is judged
        // all the same: missing on the scanned volume, it is refused as such.
        run->accepted = AcceptTarget(run->held, window);
      }
      if (!run->accepted) {
        summary.refused = true;
        summary.failed = std::max(summary.failed, FFileCount - summary.written);
        break;
      }
    }
    const SafeName name =
        row->useRecordedName
            ? MakeSafeName(std::u16string_view(reinterpret_cast<const char16_t*>(row->name.utf16()),
                                               row->name.size()),
                           i)
            : AssignedName(i);
    // Into the original folder, made below the directory, when so asked.
    std::string directory = row->directory;
    int directoryFd = -1;
    RecoverResult result;
    if (hasDirectory && !run->held.Complete()) {
      const int error = run->held.Error();
      result.status = RecoverStatus::TargetFailed;
      result.systemError = error;
      result.detail = std::string("cannot open the target directory: ") + std::strerror(error);
    } else if (hasDirectory) {
      directoryFd = run->held.Fd();
      if (row->keepFolders) {
        directoryFd = folders.Open(directoryFd, row->directory, row->folder, i, &directory);
        if (directoryFd < 0) {
          const int error = errno;
          result.status = RecoverStatus::TargetFailed;
          result.systemError = error;
          result.detail = "cannot make the folder " + directory + ": " + std::strerror(error);
        }
      }
      struct stat place {};
      if (directoryFd >= 0 && fstat(directoryFd, &place) == 0 &&
          cleared.emplace(place.st_dev, place.st_ino).second) {
        ClearLeftovers(directoryFd, directory, window, summary);
      }
    }
    int& firstFree = takenBelow[JoinTargetPath(directory, NumberedFileName(name, 0))];
    std::string target;
    const std::optional<int64_t> location = ParseLocationText(row->caption.toStdString());
    if (hasDirectory && directoryFd < 0) {
      // Nothing written: the directory or the folder could not be had.
    } else if (location) {
      result =
          RecoverToFreeName(source, *location, directory, name, &target, &firstFree, directoryFd);
    } else {
      result.status = RecoverStatus::BadLocation;
      result.detail = row->caption.toStdString();
    }
    if (result.written() && firstFree < std::numeric_limits<int>::max()) ++firstFree;
    if (result.written()) {
      ++summary.written;
      if (!result.whole()) ++summary.zeroFilled;
      if (row->lostClusters > 0) ++summary.overwritten;
    } else {
      ++summary.failed;
      if (!summary.firstFailure) {
        summary.firstFailure =
            RecoverFailure{result, row->caption.toStdString(), directory, FCurDrive.path};
      }
    }
    window.RowFinished(*row, target, result);
    window.AdvanceProgress();
  }

  window.SetRecoverCaption(QStringLiteral("恢复文件"));
  window.SetButtonEnabled(RecoverButton::Recover, true);
  window.SetButtonEnabled(RecoverButton::Scan, true);
  window.SetButtonEnabled(RecoverButton::Appreciation, true);
  window.SetButtonEnabled(RecoverButton::Search, true);
  // A refusal has said why already.
  if (!summary.refused) window.ShowCompletion(summary);
  return summary;
}

bool TRecoverThread::AcceptTarget(const HeldDirectory& directory, RecoverWindow& window) const {
  WorkerQuestions questions(window, directory.Path());
  return MayRestoreInto(CheckRestoreTarget(FCurDrive, directory), FAllowSameVolume, questions);
}

}  // namespace tovrin
