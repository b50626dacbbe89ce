#pragma once

// The main window as the recovery worker sees it: every operation runs on the
// UI thread while the worker waits. Once the window closes, reads come back
// empty (no rows, nothing checked) so the run ends after the file at hand.

#include <QSet>
#include <QString>
#include <memory>
#include <string>

#include "ntfs/Geometry.h"
#include "recover/HeldDirectory.h"
#include "recover/RecoverWindow.h"

namespace tovrin {

class TMainForm;

// The rows a run restores instead of the ticked ones (恢复所选): their
// location texts, which stay with their rows whatever sorting does.
using RowChoice = std::shared_ptr<const QSet<QString>>;

class RecoverWindowAdapter : public RecoverWindow {
 public:
  explicit RecoverWindowAdapter(TMainForm* form, RowChoice only = {})
      : form_(form), only_(std::move(only)) {}

  int RowCount() override;
  bool IsChecked(int position) override;
  QString Caption(int position) override;
  QString SubItem0(int position) override;
  bool IsRb1Checked() override;
  std::string TargetDirectory() override;
  void SetProgressMax(int value) override;
  void SetProgressMin(int value) override;
  void SetProgressPosition(int value) override;
  int ProgressPosition() override;
  void SetButtonEnabled(RecoverButton button, bool enabled) override;
  void SetRecoverCaption(const QString& caption) override;
  void ShowMessage(const QString& text) override;
  std::optional<CheckedRow> NextCheckedRow(int from, int end) override;
  void AdvanceProgress() override;
  bool AcceptTargetOnScannedDisk(const std::string& directory, const TargetCheck& check) override;
  // The design's message, then how many files went where, with a button
  // that opens that folder; the directory chooser shows what was made.
  void ShowCompletion(const RecoverSummary& summary) override;
  // Notes the target directory of the first file written.
  void RowFinished(const CheckedRow& row, const std::string& targetPath,
                   const RecoverResult& result) override;

 private:
  // On the UI thread: whether the row at this position is one to restore.
  bool Chosen(int position) const;

  TMainForm* form_;
  RowChoice only_;
  std::string firstDirectory_;  // where the first file written went (the path's bytes)
};

// The window's words for the rule on where a restore may write
// (MayRestoreInto): the refusal as a message, the question on the scanned
// disk asked once per directory. Call on the UI thread.
class WindowTargetQuestions : public TargetPlaceQuestions {
 public:
  WindowTargetQuestions(TMainForm& form, const std::string& directory)
      : form_(form), directory_(directory) {}
  bool AcceptOnScannedDisk(const TargetCheck& check) override;
  void Refused(const TargetCheck& check) override;

 private:
  TMainForm& form_;
  const std::string& directory_;
};

// The completion message of the window: RecoverCompletionMessage and, when
// files were written, "共恢复 N 个文件到 /path。" (directory: the path's bytes).
QString WindowCompletionMessage(const RecoverSummary& summary, const std::string& directory);

// Runs a TRecoverThread on a worker thread of the window's registry. Call on
// the UI thread. volume: the path's bytes (QFile::encodeName); directory:
// the target directory the window has checked, held for the worker.
// only: restore these rows instead of the ticked ones.
void StartRecoverWorker(TMainForm* form, const VolumeSource& volume, int fileCount,
                        const TDISK_INFORMATION& diskInfo, HeldDirectory directory,
                        RowChoice only = {});

}  // namespace tovrin
