// The drive listing and the scan command of the main window.

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QToolButton>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "ntfs/MapFile.h"
#include "ntfs/uNTFS.h"
#include "scan/ScanEnd.h"
#include "scan/ScanFlags.h"
#include "scan/VolumeSummary.h"
#include "scan/uScanThread.h"
#include "ui/AdminRelaunch.h"
#include "ui/ScanWindowAdapter.h"
#include "ui/ShowMessage.h"
#include "ui/UiThreadCall.h"
#include "ui/uMain.h"

namespace tovrin {

namespace {

std::string PathOf(const QString& drive) { return QFile::encodeName(drive).toStdString(); }
QString TextOf(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace

std::vector<BlockDevice> ListedBlockDevices(const QString& sysClassBlock) {
  std::vector<BlockDevice> devices;
  const QDir sys(sysClassBlock);
  for (const QString& name :
       sys.entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
    if (name.startsWith(QStringLiteral("ram"))) continue;
    const QDir device(sys.filePath(name));
    BlockDevice entry{QStringLiteral("/dev/") + name,
                      QFileInfo::exists(device.filePath(QStringLiteral("partition")))};
    if (name.startsWith(QStringLiteral("loop")) && !entry.isPartition &&
        !QFileInfo::exists(device.filePath(QStringLiteral("loop/backing_file")))) {
      continue;
    }
    // No medium, or a loop device with nothing attached: 0 sectors.
    QFile size(device.filePath(QStringLiteral("size")));
    if (size.open(QIODevice::ReadOnly) && size.readAll().trimmed() == "0") continue;
    for (const QString& child : device.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (child.startsWith(name) &&
          QFileInfo::exists(device.filePath(child + QStringLiteral("/partition"))))
        entry.partitionsListed = true;
    }
    devices.push_back(entry);
  }
  return devices;
}

void TMainForm::FillDriveList() {
  lstDriveList->clear();
  int opened = 0;
  int denied = 0;
  for (const BlockDevice& device : ListedBlockDevices(QStringLiteral("/sys/class/block"))) {
    if (device.partitionsListed) continue;
    int error = 0;
    if (device.isPartition) {
      if (CheckNTFS(VolumeSource{PathOf(device.path)}, &error) == QStringLiteral("NTFS"))
        AddDrive(device.path);
    } else {
      AddVolumesOf(device.path, device.path, &error);
    }
    if (error == 0) ++opened;
    if (error == EACCES || error == EPERM) ++denied;
  }
  lblMapFile->clear();
  lblMapFile->hide();
  for (const QString& image : ImageArguments) AddVolumesOf(image, QFileInfo(image).fileName());
  // Root that is refused is not refused for lack of rights (a container).
  ShowRightsHint(opened == 0 && denied > 0 && geteuid() != 0);
  lstDriveList->clearSelection();
  lstDriveList->setCurrentRow(-1, QItemSelectionModel::Clear);
  ShowVolumeSummary();
}

void TMainForm::ShowVolumeSummary() {
  const QList<QListWidgetItem*> selected = lstDriveList->selectedItems();
  QListWidgetItem* item = selected.isEmpty() ? nullptr : selected.first();
  std::optional<VolumeSummary> summary;
  if (item) summary = ReadVolumeSummary(item->data(kVolumeSourceRole).value<VolumeSource>());
  if (!summary) {
    // The design's captions: nothing selected, or nothing readable there.
    lblDriveName->setText(QStringLiteral("驱动器名称: 未知"));
    lblDriveSerial->setText(QStringLiteral("序号:   未知"));
    lblDriveSize->setText(QStringLiteral("大小:   未知"));
    lblDriveMFTRecordsCount->setText(QStringLiteral("文件数量:   0"));
    lblDriveMFTSize->setText(QStringLiteral("MFT大小: 未知"));
    lblDriveMFTLocation->setText(QStringLiteral("MFT位置: 未知"));
    return;
  }
  // The same words as a scan of it writes.
  lblDriveName->setText(QString::fromStdString(summary->texts.name));
  lblDriveSerial->setText(QString::fromStdString(summary->texts.serial));
  lblDriveSize->setText(QString::fromStdString(summary->texts.size));
  lblDriveMFTLocation->setText(QString::fromStdString(summary->texts.mftLocation));
  lblDriveMFTSize->setText(summary->mftSize.isEmpty() ? QStringLiteral("MFT大小: 未知")
                                                      : summary->mftSize);
  lblDriveMFTRecordsCount->setText(summary->recordCount.isEmpty() ? QStringLiteral("文件数量:   0")
                                                                  : summary->recordCount);
}

void TMainForm::AddVolumesOf(const QString& path, const QString& name, int* openError) {
  VolumeSource whole{PathOf(path)};
  // Only an image has a map beside it: a device is read as it is now.
  const QString mapLine = QFileInfo(path).isFile() ? UseMapFileBeside(path, whole) : QString();
  auto withMap = [&mapLine](QListWidgetItem* item) {
    if (!mapLine.isEmpty()) item->setToolTip(item->toolTip() + QLatin1Char('\n') + mapLine);
  };
  int error = 0;
  if (CheckNTFS(whole, &error) == QStringLiteral("NTFS")) {
    withMap(AddDrive(whole));
  } else if (error == 0) {
    for (const PartitionVolume& partition : ReadDiskVolumes(whole.path, false).NtfsPartitions()) {
      // Probed like every drive, so that the summary shows the last one opened.
      if (CheckNTFS(partition.source) != QStringLiteral("NTFS")) continue;
      VolumeSource source = partition.source;
      source.unreadable = whole.unreadable;
      // "disk.img 分区 2": the partition 2 of disk.img.
      withMap(AddDrive(
          source, name + QStringLiteral(" 分区 ") + QString::number(partition.partition.number)));
    }
  }
  if (openError) *openError = error;
}

QString TMainForm::UseMapFileBeside(const QString& image, VolumeSource& whole) {
  const std::string mapPath = MapFileBeside(whole.path);
  if (mapPath.empty()) return {};
  const QString mapName = QFileInfo(TextOf(mapPath)).fileName();
  std::string error;
  const std::optional<DdrescueMap> map = ReadDdrescueMap(mapPath, ImageSizeOf(whole.path), error);
  QString line;
  if (!map) {
    // "The ddrescue map file X cannot be used: why"
    line = QStringLiteral("ddrescue 映射文件 %1 无法使用：%2")
               .arg(mapName, QString::fromUtf8(error.substr(error.find(": ") + 2).c_str()));
  } else {
    int64_t bytes = 0;
    for (const ByteRange& r : map->unrescued) bytes += r.Size();
    whole.unreadable = std::make_shared<const UnreadableRanges>(map->unrescued);
    // "Using the ddrescue map file X: N bytes not rescued (M ranges), read as unreadable"
    line = QStringLiteral("使用 ddrescue 映射文件 %1：%2 字节未救出（%3 段），按无法读取处理")
               .arg(mapName)
               .arg(bytes)
               .arg(map->unrescued.size());
  }
  const QString shown = QFileInfo(image).fileName() + QStringLiteral("：") + line;
  lblMapFile->setText(
      lblMapFile->text().isEmpty() ? shown : lblMapFile->text() + QLatin1Char('\n') + shown);
  lblMapFile->setToolTip(lblMapFile->text());
  lblMapFile->show();
  return line;
}

QListWidgetItem* TMainForm::AddDrive(const QString& volumePath, const QString& shown) {
  return AddDrive(VolumeSource{PathOf(volumePath)}, shown);
}

QListWidgetItem* TMainForm::AddDrive(const VolumeSource& volume, const QString& shown) {
  const QString path = TextOf(volume.path);
  auto* item = new QListWidgetItem(shown.isEmpty() ? path : shown);
  item->setData(kVolumePathRole, path);
  item->setData(kVolumeSourceRole, QVariant::fromValue(volume));
  item->setToolTip(path);
  lstDriveList->addItem(item);
  return item;
}

void TMainForm::ShowRightsHint(bool shown) {
  const bool canRestart = AdministratorRelaunch(ImageArguments).has_value();
  lblRights->setText(
      canRestart
          // Reading disks needs administrator rights.
          ? QStringLiteral("读取磁盘需要管理员权限。")
          // ...: run as root, or join the disk group.
          : QStringLiteral("读取磁盘需要管理员权限：请以 root 身份运行，或加入 disk 组。"));
  btnRunAsAdmin->setVisible(canRestart);
  pnlRights->setVisible(shown);
}

void TMainForm::btnRunAsAdminClick() {
  const std::optional<RelaunchCommand> command = AdministratorRelaunch(ImageArguments);
  if (!command) return;
  auto* process = new QProcess(this);
  // pkexec's complaints are kept to say why; they still reach our stderr.
  process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
  connect(process, &QProcess::finished, this,
          [this, process](int code, QProcess::ExitStatus status) {
            process->deleteLater();
            const QByteArray complaint = process->readAllStandardError();
            std::fwrite(complaint.constData(), 1, static_cast<size_t>(complaint.size()), stderr);
            if (status == QProcess::NormalExit && code == 0) {
              // The window with administrator rights has run and ended: so does this one.
              QCoreApplication::quit();
              return;
            }
            show();
            if (status == QProcess::NormalExit && code == kPkexecDismissed) return;
            if (status == QProcess::NormalExit && code == kPkexecNotAuthorized) {
              ShowMessage(RightsRefusedMessage(QString::fromLocal8Bit(complaint)));
            } else {
              // Tovrin with administrator rights could not run (exit code N).
              ShowMessage(QStringLiteral("以管理员身份启动的 Tovrin 未能运行（退出代码 %1）。")
                              .arg(status == QProcess::NormalExit ? code : -1));
            }
          });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    show();
    // Cannot start pkexec: ...
    ShowMessage(QStringLiteral("无法启动 pkexec：") + process->errorString());
  });
  // Hidden, not closed: it comes back if the other one never starts.
  hide();
  process->start(command->program, command->arguments);
}

QString TMainForm::CheckNTFS(const QString& aDrive) {
  return CheckNTFS(VolumeSource{PathOf(aDrive)});
}

QString TMainForm::CheckNTFS(const VolumeSource& aDrive, int* openError) {
  VolumeFile volume(aDrive);
  if (openError) *openError = volume.Error();
  if (!volume.IsOpen()) return {};
  // The probe leaves the summary alone: it shows the volume selected
  // (ShowVolumeSummary), not the one probed last.
  return QString::fromLatin1(BootSignatureText(ReadBootSector(volume.Handle())));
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
  const VolumeSource drive = selected.first()->data(kVolumeSourceRole).value<VolumeSource>();
  StartWorker(QThread::create([this, drive] {
    ScanWindowAdapter window(*this);
    TScanThread scan(drive, window);
    const ScanResult result = scan.Execute();
    // A scan that ends before its walk says nothing to its window: the window
    // still tells why and gives the commands back.
    if (result.outcome != ScanOutcome::Walked) EndScan(window, result);
    if (result.outcome == ScanOutcome::Walked && result.stopped)
      CallOnUiThread([this] { scanStopped = true; });
  }));
}

}  // namespace tovrin
