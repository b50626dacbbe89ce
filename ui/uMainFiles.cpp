// Files the window opens and writes besides restored files: image files and
// saved scans (打开镜像…, dropped on the drive list, handed over by a second
// start), a saved scan (保存扫描结果…) and the list shown (导出列表…).

#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QThread>
#include <cerrno>
#include <cstring>

#include "ntfs/BootSector.h"
#include "recover/HeldDirectory.h"
#include "recover/TargetPlace.h"
#include "recover/uRecoverThread.h"
#include "scan/ScanFlags.h"
#include "ui/ListExport.h"
#include "ui/RecoverWindowAdapter.h"
#include "ui/ResultFilterModel.h"
#include "ui/ShowMessage.h"
#include "ui/UiThreadCall.h"
#include "ui/uMain.h"

namespace tovrin {

namespace {

constexpr char kScanSuffix[] = ".tovrin";

std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString DirectoryOf(const QString& path) { return QFileInfo(path).absolutePath(); }

// The partition's name as the drive list shows it: "disk.img 分区 2".
QString ShownName(const VolumeSource& volume) {
  const QString name =
      QFileInfo(QFile::decodeName(QByteArray::fromStdString(volume.path))).fileName();
  return volume.partition > 0 ? name + QStringLiteral(" 分区 ") + QString::number(volume.partition)
                              : QString();
}

}  // namespace

void TMainForm::OpenImages(const QStringList& paths) {
  QStringList failures;
  QListWidgetItem* first = nullptr;
  for (const QString& given : paths) {
    const QString path = QFileInfo(given).absoluteFilePath();
    if (LooksLikeSavedScan(Bytes(path))) {
      OpenSavedScan(path);
      continue;
    }
    // Listed already: selected again, not listed twice.
    QListWidgetItem* listed = nullptr;
    for (int i = 0; i < lstDriveList->count() && !listed; ++i) {
      if (lstDriveList->item(i)->data(kVolumeSourceRole).value<VolumeSource>().path == Bytes(path))
        listed = lstDriveList->item(i);
    }
    if (listed) {
      if (!first) first = listed;
      continue;
    }
    const int before = lstDriveList->count();
    int error = 0;
    AddVolumesOf(path, QFileInfo(path).fileName(), &error);
    if (lstDriveList->count() > before) {
      if (!first) first = lstDriveList->item(before);
      // A restart with administrator rights opens it again.
      if (!ImageArguments.contains(path)) ImageArguments.push_back(path);
    } else if (error != 0) {
      failures.push_back(path + QStringLiteral("：") +
                         QString::fromStdString(OpenVolumeErrorText(error)));
    } else {
      // holds no NTFS volume and no NTFS partition
      failures.push_back(path + QStringLiteral("：没有NTFS卷，也没有NTFS分区"));
    }
  }
  if (first) lstDriveList->setCurrentItem(first);
  lstDriveList->viewport()->update();
  // Cannot open:
  if (!failures.isEmpty()) ShowMessage(QStringLiteral("无法打开：\n") + failures.join(u'\n'));
}

bool TMainForm::OpenSavedScan(const QString& path) {
  if (IsScanning) {
    // A scan is running: stop it first.
    ShowMessage(QStringLiteral("正在扫描，请先停止扫描，再打开扫描结果。"));
    return false;
  }
  std::string error;
  std::optional<SavedScan> scan = ReadSavedScan(Bytes(path), &error);
  if (!scan) {
    // The saved scan cannot be opened: ...
    ShowMessage(QStringLiteral("无法打开扫描结果：") + QString::fromStdString(error));
    return false;
  }
  const SavedVolume& volume = scan->volumes.front();
  diskInfo = volume.identity.geometry;
  if (diskInfoVolume != volume.source) acceptedOnScannedDisk.clear();
  diskInfoVolume = volume.source;
  diskInfoIdentity = volume.identity;
  diskInfoLabel = volume.label;
  scannedAt = scan->scannedAt;
  scanStopped = !scan->complete;
  {
    const QSignalBlocker quiet(chk1);
    chk1->setChecked(false);
  }
  size_t leftOut = 0;
  std::vector<TResultRow> rows = TakeRowsOfScannedVolume(*scan, &leftOut);
  ResultListModel* items = lv1->Items();
  items->Clear();
  items->AppendRows(std::move(rows));
  UpdateDelCount();
  if (leftOut > 0) {
    // N files of the saved scan were found by a deeper search outside this
    // volume's MFT: this version cannot list them and leaves them out.
    ShowMessage(
        QStringLiteral("扫描结果中有 %1 个文件是在该卷的MFT之外找到的，此版本无法列出，已略过。")
            .arg(leftOut));
  }

  // The volume joins the drive list when it is there; the summary is that
  // of the saved scan while it is not.
  QListWidgetItem* listed = nullptr;
  for (int i = 0; i < lstDriveList->count() && !listed; ++i) {
    if (lstDriveList->item(i)->data(kVolumeSourceRole).value<VolumeSource>() == volume.source)
      listed = lstDriveList->item(i);
  }
  if (!listed && CheckNTFS(volume.source) == QStringLiteral("NTFS"))
    listed = AddDrive(volume.source, ShownName(volume.source));
  if (listed) {
    lstDriveList->setCurrentItem(listed);
    ShowVolumeSummary();
  } else {
    lstDriveList->setCurrentRow(-1);
    // The serial and size fields of a boot sector, as the scan saw them.
    BootSector boot{};
    const auto put = [&boot](size_t at, uint64_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) boot[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(boot_field::kSerialNumber, volume.identity.serial, 8);
    put(boot_field::kBytesPerSector, 512, 2);
    put(boot_field::kTotalSectors,
        static_cast<uint64_t>(std::max<int64_t>(volume.identity.bytes, 0)) / 512, 8);
    const VolumeSummaryTexts texts = SummaryTextsOf(boot, volume.label.toStdString());
    lblDriveName->setText(QString::fromStdString(texts.name));
    lblDriveSerial->setText(QString::fromStdString(texts.serial));
    if (volume.identity.bytes >= 0) lblDriveSize->setText(QString::fromStdString(texts.size));
  }
  return true;
}

void TMainForm::BringToFront() {
  // Hidden while the copy with administrator rights runs: stays so.
  if (isHidden()) return;
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

void TMainForm::btnOpenImageClick() {
  // The volume layer reads what it can; nothing is told apart by its name here.
  const QString filters =
      QStringLiteral(
          "磁盘镜像和扫描结果 (*.img *.dd *.raw *.bin *.iso *.ima *.000 *.001 *.aa *.E01 *.e01 "
          "*.Ex01 *.vhd *.vhdx *.vmdk *.qcow2 *.qcow *%1);;所有文件 (*)")
          .arg(QString::fromLatin1(kScanSuffix));
  // Open image
  const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("打开镜像"),
                                                          dirlstDLB->currentDirectory(), filters);
  if (!paths.isEmpty()) OpenImages(paths);
}

namespace {

// The directory a file of the window's is written into, looked up once and
// held to the last byte written, and judged seen from the volume of the rows
// as a restore's target is (MayRestoreInto): never on it (that would
// overwrite what is to be restored), on its disk only when the user agrees.
// nullopt when it may not be written to, or cannot be had (said in *error:
// the system's words, empty when the user was told already).
std::optional<HeldDirectory> HoldDirectoryToWrite(TMainForm& form, const QString& directory,
                                                  QString* error) {
  const std::string bytes = Bytes(directory);
  HeldDirectory held(bytes, HeldDirectory::Missing::Fails);
  if (!held.Complete()) {
    *error = QString::fromLocal8Bit(std::strerror(held.Error()));
    return std::nullopt;
  }
  error->clear();
  if (!form.diskInfoVolume.path.empty()) {
    WindowTargetQuestions questions(form, bytes);
    if (!MayRestoreInto(CheckRestoreTarget(form.diskInfoVolume, held), false, questions))
      return std::nullopt;
  }
  return held;
}

QString WithSuffix(QString path, const QString& suffix) {
  if (!QFileInfo(path).fileName().contains(u'.')) path += suffix;
  return path;
}

}  // namespace

SavedScan TMainForm::ScanToSave() const {
  SavedScan scan;
  SavedVolume volume;
  volume.source = diskInfoVolume;
  volume.identity = diskInfoIdentity.value_or(VolumeIdentity{0, diskInfo, -1});
  volume.label = diskInfoLabel;
  scan.volumes.push_back(volume);
  scan.scannedAt = scannedAt;
  scan.complete = !scanStopped;
  const ResultListModel* items = lv1->Items();
  scan.rows.reserve(static_cast<size_t>(items->RowCount()));
  for (int i = 0; i < items->RowCount(); ++i) scan.rows.push_back(items->Row(i));
  return scan;
}

void TMainForm::btnSaveScanClick() {
  // Save scan results
  const QString chosen = QFileDialog::getSaveFileName(
      this, QStringLiteral("保存扫描结果"),
      dirlstDLB->currentDirectory() + QStringLiteral("/scan") + QString::fromLatin1(kScanSuffix),
      QStringLiteral("扫描结果 (*%1)").arg(QString::fromLatin1(kScanSuffix)), nullptr,
      QFileDialog::DontConfirmOverwrite);
  if (!chosen.isEmpty()) SaveScanTo(WithSuffix(chosen, QString::fromLatin1(kScanSuffix)));
}

bool TMainForm::SaveScanTo(const QString& path) {
  if (saving_) return false;
  if (IsScanning) {
    // The scan is still running: save it once it has ended.
    ShowMessage(QStringLiteral("扫描仍在进行，请等扫描结束后再保存。"));
    return false;
  }
  if (lv1->Items()->RowCount() == 0 || diskInfoVolume.path.empty()) {
    ShowMessage(QStringLiteral("没有可保存的扫描结果。"));  // no scan results to save
    return false;
  }
  if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
    // A file of that name exists already; choose another name.
    ShowMessage(QStringLiteral("文件已存在，请换一个文件名：") + path);
    return false;
  }
  QString why;
  std::optional<HeldDirectory> directory = HoldDirectoryToWrite(*this, DirectoryOf(path), &why);
  if (!directory) {
    // Cannot save the scan results: ...
    if (!why.isEmpty()) ShowMessage(QStringLiteral("无法保存扫描结果：%1：%2").arg(path, why));
    return false;
  }
  saving_ = true;
  btnSaveScan->setEnabled(false);
  auto scan = std::make_shared<SavedScan>(ScanToSave());
  auto held = std::make_shared<HeldDirectory>(std::move(*directory));
  StartWorker(QThread::create([this, scan, held, path] {
    std::string error;
    const bool ok = WriteSavedScanAt(held->Fd(), held->Path(), Bytes(QFileInfo(path).fileName()),
                                     *scan, &error);
    scan->rows = {};
    CallOnUiThread([&] {
      saving_ = false;
      btnSaveScan->setEnabled(true);
      // Saved to ... / Cannot save the scan results: ...
      ShowMessage(ok ? QStringLiteral("扫描结果已保存到 %1。").arg(path)
                     : QStringLiteral("无法保存扫描结果：") + QString::fromStdString(error));
    });
  }));
  return true;
}

void TMainForm::btnExportClick() {
  QString filter;
  // Export list
  const QString chosen = QFileDialog::getSaveFileName(
      this, QStringLiteral("导出列表"), dirlstDLB->currentDirectory() + QStringLiteral("/list.csv"),
      QStringLiteral("CSV 表格 (*.csv);;TSV 文本 (*.tsv)"), &filter,
      QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return;
  ExportListTo(WithSuffix(chosen, filter.contains(QStringLiteral("tsv")) ? QStringLiteral(".tsv")
                                                                         : QStringLiteral(".csv")));
}

bool TMainForm::ExportListTo(const QString& path) {
  QString why;
  const std::optional<HeldDirectory> directory =
      HoldDirectoryToWrite(*this, DirectoryOf(path), &why);
  if (!directory) {
    // Cannot export the list: ...
    if (!why.isEmpty()) ShowMessage(QStringLiteral("无法导出列表：%1：%2").arg(path, why));
    return false;
  }
  const std::string name = Bytes(QFileInfo(path).fileName());
  const ResultFilterModel* shown = lv1->Filter();
  std::vector<int> rows;
  rows.reserve(static_cast<size_t>(shown->ShownCount()));
  for (int r = 0; r < shown->ShownCount(); ++r) rows.push_back(shown->SourceRow(r));
  const QByteArray bytes = ExportRows(*lv1->Items(), rows, ExportFormatOf(path));
  // A new file only: nothing is written over one that exists.
  const int fd = openat(directory->Fd(), name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    ShowMessage(error == EEXIST ? QStringLiteral("文件已存在，请换一个文件名：") + path
                                // Cannot export the list: ...
                                : QStringLiteral("无法导出列表：%1：%2")
                                      .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    return false;
  }
  qsizetype done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += n;
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    // What was made goes: no part of a list is left.
    ::unlinkat(directory->Fd(), name.c_str(), 0);
    ShowMessage(QStringLiteral("无法导出列表：%1：%2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    return false;
  }
  // N rows exported to ...
  ShowMessage(QStringLiteral("已导出 %1 行到 %2。").arg(rows.size()).arg(path));
  return true;
}

}  // namespace tovrin
