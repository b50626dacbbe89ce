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

bool RecoverWindowAdapter::IsChecked(int position) {
  return CallOnUiThread([this, position] { return form_->lv1->Items()->IsChecked(position); });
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
    const int last = std::min(end, items->RowCount());
    for (int i = from; i < last; ++i) {
      if (!items->IsChecked(i)) continue;
      CheckedRow row;
      row.position = i;
      row.directory = QFile::encodeName(form_->dirlstDLB->currentDirectory()).toStdString();
      row.keepFolders = form_->rb3->isChecked();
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
  return CallOnUiThread([this, &directory, &check] {
    return WindowTargetQuestions(*form_, directory).AcceptOnScannedDisk(check);
  });
}

bool WindowTargetQuestions::AcceptOnScannedDisk(const TargetCheck&) {
  if (form_.acceptedOnScannedDisk == directory_) return true;
  if (!AskToGoOn(TargetOnScannedDiskQuestion())) return false;
  form_.acceptedOnScannedDisk = directory_;
  return true;
}

void WindowTargetQuestions::Refused(const TargetCheck&) {
  tovrin::ShowMessage(TargetOnScannedVolumeText());
}

void StartRecoverWorker(TMainForm* form, const VolumeSource& volume, int fileCount,
                        const TDISK_INFORMATION& diskInfo, HeldDirectory directory) {
  QThread* thread =
      QThread::create([form, volume, fileCount, diskInfo, held = std::move(directory)]() mutable {
        RecoverWindowAdapter window(form);
        TRecoverThread worker(volume, fileCount, diskInfo);
        worker.UseHeldDirectory(std::move(held));
        worker.Execute(window);
      });
  thread->setObjectName(QStringLiteral("recover"));
  StartWorker(thread);
}

}  // namespace tovrin
