/*
 * Connects the recovery worker to the main window: each override wraps its reads and writes of the
 * form's widgets in CallOnUiThread and returns the result to the worker. Chosen decides which rows
 * count, either the set of location texts in only_ or the tick marks, and NextCheckedRow uses it
 * to find the next row and capture the options in force for it. RowFinished records the first
 * directory a file was written to, and ShowCompletion later names that directory and offers to
 * open it. StartRecoverWorker builds the adapter and a TRecoverThread inside a new thread.
 */
#include "ui/RecoverWindowAdapter.h"

#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QToolButton>
#include <algorithm>

#include "recover/uRecoverThread.h"
#include "ui/ShowMessage.h"
#include "ui/UiThreadCall.h"
#include "ui/uMain.h"

namespace tovrin {

int RecoverWindowAdapter::RowCount() {
  return CallOnUiThread([this] { return form_->lv1->Items()->RowCount(); });
}

// With only_ set, tick marks are ignored and a row counts only if its caption is in the set. For
// example, with only_ = {"X"}, a ticked row captioned "Y" is skipped. The range check keeps an
// out-of-range position away from Caption.
bool RecoverWindowAdapter::Chosen(int position) const {
  ResultListModel* items = form_->lv1->Items();
  return only_ ? position >= 0 && position < items->RowCount() &&
                     only_->contains(items->Caption(position))
               : items->IsChecked(position);
}

bool RecoverWindowAdapter::IsChecked(int position) {
  return CallOnUiThread([this, position] { return Chosen(position); });
}

QString RecoverWindowAdapter::Caption(int position) {
  return CallOnUiThread([this, position] { return form_->lv1->Items()->Caption(position); });
}

QString RecoverWindowAdapter::SubItem0(int position) {
  return CallOnUiThread([this, position] { return form_->lv1->Items()->SubItem(position, 0); });
}

bool RecoverWindowAdapter::IsRb1Checked() {
  return CallOnUiThread([this] { return form_->rb1->isChecked(); });
}

std::string RecoverWindowAdapter::TargetDirectory() {
  return CallOnUiThread(
      [this] { return QFile::encodeName(form_->dirlstDLB->currentDirectory()).toStdString(); });
}

void RecoverWindowAdapter::SetProgressMax(int value) {
  CallOnUiThread([this, value] { form_->pb1->setMaximum(value); });
}

void RecoverWindowAdapter::SetProgressMin(int value) {
  CallOnUiThread([this, value] { form_->pb1->setMinimum(value); });
}

void RecoverWindowAdapter::SetProgressPosition(int value) {
  CallOnUiThread([this, value] { form_->pb1->setValue(value); });
}

int RecoverWindowAdapter::ProgressPosition() {
  return CallOnUiThread([this] { return form_->pb1->value(); });
}

void RecoverWindowAdapter::SetButtonEnabled(RecoverButton button, bool enabled) {
  CallOnUiThread([this, button, enabled] {
    switch (button) {
      case RecoverButton::Scan:
        form_->btnScan->setEnabled(enabled);
        break;
      case RecoverButton::Recover:
        form_->btnRecover->setEnabled(enabled);
        break;
      case RecoverButton::Appreciation:
        form_->btn1->setEnabled(enabled);
        break;
      case RecoverButton::Search:
        form_->btn2->setEnabled(enabled);
        break;
    }
  });
}

void RecoverWindowAdapter::SetRecoverCaption(const QString& caption) {
  CallOnUiThread([this, &caption] { form_->btnRecover->setText(caption); });
}

// From the worker the message crosses like every other call: not shown once
// the window is closing.
void RecoverWindowAdapter::ShowMessage(const QString& text) { tovrin::ShowMessage(text); }

std::optional<CheckedRow> RecoverWindowAdapter::NextCheckedRow(int from, int end) {
  // One crossing for the unchecked rows before the next checked one and for
  // that row's texts and the options at this moment.
  return CallOnUiThread([this, from, end]() -> std::optional<CheckedRow> {
    ResultListModel* items = form_->lv1->Items();
    // Clamping to the current row count means a list that has shrunk or emptied yields nullopt.
    // For example, with end = 100 and 40 rows, the scan stops after row 39.
    const int last = std::min(end, items->RowCount());
    for (int i = from; i < last; ++i) {
      if (!Chosen(i)) continue;
      CheckedRow row;
      row.position = i;
      // The directory and options are read again for each row, so a change the user makes during
      // the run applies from the next row on.
      row.directory = QFile::encodeName(form_->dirlstDLB->currentDirectory()).toStdString();
      row.keepFolders = form_->rb3->isChecked();
      // Keeping folders (rb3) implies the recorded name even when rb1 is not checked.
      row.useRecordedName = form_->rb1->isChecked() || row.keepFolders;
      row.caption = items->Caption(i);
      row.name = items->SubItem(i, 0);
      row.folder = items->Row(i).folder;
      row.lostClusters = items->Row(i).lostClusters;
      return row;
    }
    return std::nullopt;
  });
}

void RecoverWindowAdapter::AdvanceProgress() {
  // Rows checked during the run can outnumber the maximum: the bar stays full.
  CallOnUiThread([this] {
    QProgressBar* bar = form_->pb1;
    bar->setValue(std::min(bar->value() + 1, bar->maximum()));
  });
}

bool RecoverWindowAdapter::AcceptTargetOnScannedDisk(const std::string& directory,
                                                     const TargetCheck& check) {
  // The directory and check are captured by reference because the worker waits for the call, so
  // both outlive the lambda.
  return CallOnUiThread([this, &directory, &check] {
    return WindowTargetQuestions(*form_, directory).AcceptOnScannedDisk(check);
  });
}

bool WindowTargetQuestions::AcceptOnScannedDisk(const TargetCheck&) {
  // The answer is remembered on the form per directory, so the question is asked once for each
  // directory. A "no" leaves nothing stored, so the question comes back next time.
  if (form_.acceptedOnScannedDisk == directory_) return true;
  if (!AskToGoOn(TargetOnScannedDiskQuestion())) return false;
  form_.acceptedOnScannedDisk = directory_;
  return true;
}

void WindowTargetQuestions::Refused(const TargetCheck&) {
  tovrin::ShowMessage(TargetOnScannedVolumeText());
}

QString WindowCompletionMessage(const RecoverSummary& summary, const std::string& directory) {
  QString text = RecoverCompletionMessage(summary);
  // The count-and-place line is added only when something was written. Otherwise the summary
  // message stands alone.
  if (summary.written > 0) {
    // N files restored into /path.
    text += QStringLiteral("\n共恢复 %1 个文件到 %2。")
                .arg(summary.written)
                .arg(QFile::decodeName(QByteArray::fromStdString(directory)));
  }
  return text;
}

void RecoverWindowAdapter::RowFinished(const CheckedRow& row, const std::string&,
                                       const RecoverResult& result) {
  // Only the first written row sets the directory. Later rows going elsewhere leave it unchanged,
  // and it stays empty if nothing is written.
  if (result.written() && firstDirectory_.empty()) firstDirectory_ = row.directory;
}

void RecoverWindowAdapter::ShowCompletion(const RecoverSummary& summary) {
  CallOnUiThread([this, &summary] {
    // The new files' folders (原目录结构保存) show in the chooser.
    form_->dirlstDLB->Refresh();
    const QString text = WindowCompletionMessage(summary, firstDirectory_);
    if (summary.written > 0) {
      ShowMessageOpeningFolder(text, QFile::decodeName(QByteArray::fromStdString(firstDirectory_)));
    } else {
      tovrin::ShowMessage(text);
    }
  });
}

void StartRecoverWorker(TMainForm* form, const VolumeSource& volume, int fileCount,
                        const TDISK_INFORMATION& diskInfo, HeldDirectory directory,
                        RowChoice only) {
  // The lambda takes copies of volume, diskInfo and only, and takes ownership of the held
  // directory. It is mutable so that held can be moved on into the worker. The adapter and worker
  // live on the new thread for the length of the run.
  QThread* thread = QThread::create(
      [form, volume, fileCount, diskInfo, held = std::move(directory), only]() mutable {
        RecoverWindowAdapter window(form, only);
        TRecoverThread worker(volume, fileCount, diskInfo);
        worker.UseHeldDirectory(std::move(held));
        worker.Execute(window);
      });
  thread->setObjectName(QStringLiteral("recover"));
  StartWorker(thread);
}

}  // namespace tovrin
