#pragma once

// What the recovery worker needs of the window. The window runs each
// operation on the UI thread and waits for it; tovrin-cli and the tests
// implement them directly.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "recover/RecoverFile.h"
#include "recover/TargetFile.h"
#include "recover/TargetPlace.h"

namespace tovrin {

struct RecoverSummary;

enum class RecoverButton { Scan, Recover, Appreciation, Search };  // btnScan btnRecover btn1 btn2

// One checked row as the worker reads it when it reaches the row: the row's
// texts and the options in force at that moment.
struct CheckedRow {
  int position = 0;
  QString caption;        // record location text
  QString name;           // sub-item 0: the recorded name
  std::string directory;  // target directory, the path's bytes as the system takes them
  bool useRecordedName = true;
  // Restored to its original folder below the directory (rb3), under its
  // recorded name; folder: the row's ("" the root).
  bool keepFolders = false;
  QString folder;
  uint64_t lostClusters = 0;  // of the row's file: a restore writes what is there now
};

class RecoverWindow {
 public:
  virtual ~RecoverWindow() = default;

  virtual int RowCount() = 0;
  virtual bool IsChecked(int position) = 0;
  virtual QString Caption(int position) = 0;
  virtual QString SubItem0(int position) = 0;
  virtual bool IsRb1Checked() = 0;
  // The third naming option: the original folder structure.
  virtual bool IsRb3Checked() { return false; }
  // The row's folder and the clusters of its file no longer its own.
  virtual QString Folder(int /*position*/) { return {}; }
  virtual uint64_t LostClusters(int /*position*/) { return 0; }
  // The path's bytes (QFile::encodeName), not a text: a directory whose name
  // is not UTF-8 must be the one written to.
  virtual std::string TargetDirectory() = 0;

  virtual void SetProgressMax(int value) = 0;
  virtual void SetProgressMin(int value) = 0;
  virtual void SetProgressPosition(int value) = 0;
  virtual int ProgressPosition() = 0;

  virtual void SetButtonEnabled(RecoverButton button, bool enabled) = 0;
  virtual void SetRecoverCaption(const QString& caption) = 0;
  virtual void ShowMessage(const QString& text) = 0;

  // The first checked row at a position in [from, end), read in one go: the
  // unchecked rows before it are skipped as the worker reaches them. The
  // window overrides it to cross to the UI thread once instead of per row.
  virtual std::optional<CheckedRow> NextCheckedRow(int from, int end);
  // The progress bar one step further.
  virtual void AdvanceProgress();
  // Told after each checked row, with the path tried last (empty when there
  // was no target directory); the CLI prints it, the window needs nothing.
  virtual void RowFinished(const CheckedRow& row, const std::string& targetPath,
                           const RecoverResult& result);
  // The run has ended (and was not refused): shows the completion message,
  // RecoverCompletionMessage. The window adds where the files went.
  virtual void ShowCompletion(const RecoverSummary& summary);
  // The target directory lies on another part of the disk that holds the
  // scanned volume: true to write there all the same. Asked once per
  // directory before anything is written to it; the window asks the user
  // (unless the user agreed already), tovrin-cli warns and goes on.
  virtual bool AcceptTargetOnScannedDisk(const std::string& directory, const TargetCheck& check);
  // Temporary files an interrupted restore left in a directory about to be
  // written (RemoveLeftoverTemporaryFiles has removed those it could); told
  // once per directory. tovrin-cli names them; the window's completion
  // message counts them.
  virtual void LeftoversFound(const std::string& directory, const LeftoverFiles& found);
};

}  // namespace tovrin
