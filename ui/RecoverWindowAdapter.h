#pragma once

// The main window as the recovery worker sees it: every operation runs on the
// UI thread while the worker waits. Once the window closes, reads come back
// empty (no rows, nothing checked) so the run ends after the file at hand.

#include <QString>
#include <string>

#include "ntfs/Geometry.h"
#include "recover/HeldDirectory.h"
#include "recover/RecoverWindow.h"

namespace tovrin {

class TMainForm;

class RecoverWindowAdapter : public RecoverWindow {
 public:
  explicit RecoverWindowAdapter(TMainForm* form) : form_(form) {}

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

 private:
  TMainForm* form_;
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

// Runs a TRecoverThread on a worker thread of the window's registry. Call on
// the UI thread. volume: the path's bytes (QFile::encodeName); directory:
// the target directory the window has checked, held for the worker.
void StartRecoverWorker(TMainForm* form, const VolumeSource& volume, int fileCount,
                        const TDISK_INFORMATION& diskInfo, HeldDirectory directory);

}  // namespace tovrin
