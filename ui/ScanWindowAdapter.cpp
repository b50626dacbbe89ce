#include "ui/ScanWindowAdapter.h"

#include <QFile>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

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
  CallOnUiThread([&] {
    form_.diskInfo = geometry;
    // Leave to write to the scanned disk was given for the volume before.
    if (form_.diskInfoVolume != volume) form_.acceptedOnScannedDisk.clear();
    form_.diskInfoVolume = volume;
  });
}

void ScanWindowAdapter::ClearRows() {
  CallOnUiThread([&] { form_.lv1->Items()->Clear(); });
}

void ScanWindowAdapter::AppendRows(std::vector<TResultRow>&& rows) {
  // The walk need not wait for the list: the rows are queued behind the calls
  // before them and ahead of those after them (a count asked for later sees
  // them), and dropped with the list when the window goes.
  ResultListModel* items = form_.lv1->Items();
  QLabel* count = form_.lblDelCount;
  QMetaObject::invokeMethod(
      items,
      [items, count, batch = std::move(rows)]() mutable {
        items->AppendRows(std::move(batch));
        count->setText(QStringLiteral("已删除数量：") + QString::number(items->RowCount()));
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
