// The drive listing and the scan command of the main window.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QToolButton>

#include "ntfs/uNTFS.h"
#include "scan/ScanEnd.h"
#include "scan/ScanFlags.h"
#include "scan/uScanThread.h"
#include "ui/ScanWindowAdapter.h"
#include "ui/ShowMessage.h"
#include "ui/UiThreadCall.h"
#include "ui/uMain.h"

namespace tovrin {

namespace {

std::string PathOf(const QString& drive) { return QFile::encodeName(drive).toStdString(); }

// The block devices the system lists, partitions and whole disks, in name
// order. RAM disks and loop devices with nothing behind them hold no volume.
QStringList BlockDevices() {
  QStringList devices;
  const QDir sys(QStringLiteral("/sys/class/block"));
  for (const QString& name :
       sys.entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
    if (name.startsWith(QStringLiteral("ram"))) continue;
    if (name.startsWith(QStringLiteral("loop")) &&
        !QFileInfo::exists(sys.filePath(name + QStringLiteral("/loop/backing_file")))) {
      continue;
    }
    devices.push_back(QStringLiteral("/dev/") + name);
  }
  return devices;
}

}  // namespace

void TMainForm::FillDriveList() {
  lstDriveList->clear();
  for (const QString& drive : BlockDevices() + ImageArguments) {
    if (CheckNTFS(drive) == QStringLiteral("NTFS")) AddDrive(drive);
  }
  lstDriveList->clearSelection();
  lstDriveList->setCurrentRow(-1, QItemSelectionModel::Clear);
}

QListWidgetItem* TMainForm::AddDrive(const QString& volumePath, const QString& shown) {
  auto* item = new QListWidgetItem(shown.isEmpty() ? volumePath : shown);
  item->setData(kVolumePathRole, volumePath);
  item->setToolTip(volumePath);
  lstDriveList->addItem(item);
  return item;
}

QString TMainForm::CheckNTFS(const QString& aDrive) {
  const std::string path = PathOf(aDrive);
  VolumeFile volume(path);
  if (!volume.IsOpen()) return {};
  const BootSector boot = ReadBootSector(volume.Handle());
  lblDriveName->setText(QStringLiteral("名称: ") +
                        QString::fromStdString(GetDriveVolumeName(path)));
  lblDriveSerial->setText(QStringLiteral("序号: ") +
                          QString::fromStdString(SerialText(VolumeSerialOf(boot))));
  return QString::fromLatin1(BootSignatureText(boot));
}

void TMainForm::btnScanClick() {
  if (IsScanning) {
    StopScan = true;
    btn2->setEnabled(true);
    return;
  }
  const QList<QListWidgetItem*> selected = lstDriveList->selectedItems();
  if (selected.isEmpty()) {
    ShowMessage(QStringLiteral(" 请于左上角，选择一个磁盘驱动器！"));
    return;
  }
  StopScan = false;
  btn2->setEnabled(false);
  btnRecover->setEnabled(true);
  lblDelCount->setText(QStringLiteral("已删除数量: 0"));
  // Raised here already, not only by the worker: a second press before the
  // worker's first step stops this scan instead of starting another.
  IsScanning = true;
  const std::string drive = PathOf(selected.first()->data(kVolumePathRole).toString());
  StartWorker(QThread::create([this, drive] {
    ScanWindowAdapter window(*this);
    TScanThread scan(drive, window);
    const ScanResult result = scan.Execute();
    // A scan that ends before its walk says nothing to its window: the window
    // still tells why and gives the commands back.
    if (result.outcome != ScanOutcome::Walked) EndScan(window, result);
  }));
}

}  // namespace tovrin
