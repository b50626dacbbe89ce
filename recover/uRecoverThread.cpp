#include "recover/uRecoverThread.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tovrin {

std::optional<CheckedRow> RecoverWindow::NextCheckedRow(int from, int end) {
  for (int i = from; i < end; ++i) {
    if (!IsChecked(i)) continue;
    CheckedRow row;
    row.position = i;
    row.directory = TargetDirectory();
    row.useRecordedName = IsRb1Checked();
    row.caption = Caption(i);
    row.name = SubItem0(i);
    return row;
  }
  return std::nullopt;
}

void RecoverWindow::AdvanceProgress() { SetProgressPosition(ProgressPosition() + 1); }

void RecoverWindow::RowFinished(const CheckedRow&, const std::string&, const RecoverResult&) {}

QString RecoverCompletionMessage(const RecoverSummary& summary) {
  QString text = QStringLiteral("文件数据恢复完成！");
  if (summary.failed > 0) {
    text += QStringLiteral("\n已恢复 %1 个文件，%2 个文件未能恢复。")
                .arg(summary.written)
                .arg(summary.failed);
  }
  return text;
}

RecoverResult RecoverToFreeName(const std::string& volume, const std::string& location,
                                const TDISK_INFORMATION& diskInfo, const std::string& directory,
                                const SafeName& name, std::string* targetPath, int* number) {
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
    RecoverResult result = RecoverFile(volume, location, diskInfo, *targetPath);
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
  // For each first-choice path, the numbered names below this are taken: many
  // rows of one name (desktop.ini, Thumbs.db...) then cost one try each
  // instead of a walk over all the names the earlier rows took.
  std::unordered_map<std::string, int> takenBelow;
  const int rowCount = window.RowCount();
  for (int i = 0; i < rowCount; ++i) {
    const std::optional<CheckedRow> row = window.NextCheckedRow(i, rowCount);
    if (!row) break;
    i = row->position;
    const SafeName name =
        row->useRecordedName
            ? MakeSafeName(std::u16string_view(reinterpret_cast<const char16_t*>(row->name.utf16()),
                                               row->name.size()),
                           i)
            : AssignedName(i);
    int& firstFree = takenBelow[JoinTargetPath(row->directory, NumberedFileName(name, 0))];
    std::string target;
    const RecoverResult result = RecoverToFreeName(FCurDrive, row->caption.toStdString(), FdiskInfo,
                                                   row->directory, name, &target, &firstFree);
    if (result.written() && firstFree < std::numeric_limits<int>::max()) ++firstFree;
    if (result.written())
      ++summary.written;
    else
      ++summary.failed;
    window.RowFinished(*row, target, result);
    window.AdvanceProgress();
  }

  window.SetRecoverCaption(QStringLiteral("恢复文件"));
  window.SetButtonEnabled(RecoverButton::Recover, true);
  window.SetButtonEnabled(RecoverButton::Scan, true);
  window.SetButtonEnabled(RecoverButton::Appreciation, true);
  window.SetButtonEnabled(RecoverButton::Search, true);
  window.ShowMessage(RecoverCompletionMessage(summary));
  return summary;
}

}  // namespace tovrin
