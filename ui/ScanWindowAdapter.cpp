#include "ui/ScanWindowAdapter.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

#include "scan/VolumeSummary.h"
#include "ui/ShowMessage.h"
#include "ui/UiThreadCall.h"
#include "ui/uMain.h"

namespace tovrin {

namespace {

QLabel* LabelOf(TMainForm& form, ScanLabel label) {
  switch (label) {
    case ScanLabel::DriveName:
      return form.lblDriveName;
    case ScanLabel::DriveSerial:
      return form.lblDriveSerial;
    case ScanLabel::DriveSize:
      return form.lblDriveSize;
    case ScanLabel::DriveMFTLocation:
      return form.lblDriveMFTLocation;
    case ScanLabel::DriveMFTSize:
      return form.lblDriveMFTSize;
    case ScanLabel::DriveMFTRecordsCount:
      return form.lblDriveMFTRecordsCount;
  }
  return nullptr;
}

QAbstractButton* ButtonOf(TMainForm& form, ScanButton button) {
  switch (button) {
    case ScanButton::Recover:
      return form.btnRecover;
    case ScanButton::Btn1:
      return form.btn1;
    case ScanButton::Btn2:
      return form.btn2;
  }
  return nullptr;
}

}  // namespace

void ScanWindowAdapter::SetCaption(ScanLabel label, const QString& text) {
  CallOnUiThread([&] { LabelOf(form_, label)->setText(text); });
}

void ScanWindowAdapter::SetDiskInfo(const TDISK_INFORMATION& geometry, const VolumeSource& volume) {
  // What tells this volume from another later (a restore of a saved scan
  // checks it), read here, off the window's thread.
  std::optional<VolumeIdentity> identity = ReadVolumeIdentity(volume);
  if (identity) identity->geometry = geometry;
  const std::optional<VolumeSummary> summary = ReadVolumeSummary(volume);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  CallOnUiThread([&] {
    form_.diskInfo = geometry;
    // Leave to write to the scanned disk was given for the volume before.
    if (form_.diskInfoVolume != volume) form_.acceptedOnScannedDisk.clear();
    form_.diskInfoVolume = volume;
    form_.diskInfoIdentity = identity;
    form_.diskInfoLabel = summary ? summary->label : QString();
    form_.scannedAt = now;
    form_.scanStopped = false;
  });
}

void ScanWindowAdapter::ClearRows() {
  CallOnUiThread([&] {
    form_.lv1->Items()->Clear();
    // The new rows start unticked: so does 全部选中.
    const QSignalBlocker quiet(form_.chk1);
    form_.chk1->setChecked(false);
  });
}

void ScanWindowAdapter::AppendRows(std::vector<TResultRow>&& rows) {
  // The walk need not wait for the list: the rows are queued behind the calls
  // before them and ahead of those after them (a count asked for later sees
  // them), and dropped with the list when the window goes.
  ResultListModel* items = form_.lv1->Items();
  TMainForm* form = &form_;
  QMetaObject::invokeMethod(
      items,
      [items, form, batch = std::move(rows)]() mutable {
        items->AppendRows(std::move(batch));
        // "已删除数量：N", and how many the filter shows.
        form->UpdateDelCount();
      },
      Qt::QueuedConnection);
}

int64_t ScanWindowAdapter::RowCount() {
  return CallOnUiThread([&] { return int64_t{form_.lv1->Items()->RowCount()}; });
}

void ScanWindowAdapter::SetRowDetails(std::vector<TRowDetails>&& details) {
  CallOnUiThread([&] { form_.lv1->Items()->ApplyRowDetails(std::move(details)); });
}

void ScanWindowAdapter::SetProgressRange(int64_t maximum) {
  CallOnUiThread([&] {
    form_.pb1->setMaximum(static_cast<int>(maximum));
    form_.pb1->setMinimum(0);
    form_.pb1->setValue(0);
  });
}

void ScanWindowAdapter::SetProgressPosition(int64_t position) {
  // Only the bar moves: the walk need not wait for it. Queued behind the
  // calls before it and ahead of those after it, so the order holds; dropped
  // with the bar when the window goes.
  const int value = static_cast<int>(position);
  QProgressBar* bar = form_.pb1;
  QMetaObject::invokeMethod(
      bar, [bar, value] { bar->setValue(value); }, Qt::QueuedConnection);
}

void ScanWindowAdapter::SetScanButtonCaption(const QString& text) {
  CallOnUiThread([&] { form_.btnScan->setText(text); });
}

void ScanWindowAdapter::SetButtonEnabled(ScanButton button, bool enabled) {
  CallOnUiThread([&] { ButtonOf(form_, button)->setEnabled(enabled); });
}

void ScanWindowAdapter::ShowMessage(const QString& text) { tovrin::ShowMessage(text); }

}  // namespace tovrin
