#include "scan/ScanEnd.h"

namespace tovrin {

namespace {

QString MftProblemText(const ScanResult& result) {
  switch (result.mftError) {
    case MftLoadError::None:
      break;
    case MftLoadError::BadGeometry:
      return QStringLiteral("卷的记录或簇大小不可能");  // impossible record or cluster size
    case MftLoadError::Unreadable:
      return QStringLiteral("无法读取 0 号记录");  // record 0 cannot be read
    case MftLoadError::Damaged:
      return QStringLiteral("0 号记录已损坏");  // record 0 is damaged
    case MftLoadError::NoData:
      return QStringLiteral("0 号记录中没有可用的数据属性");  // record 0 holds no usable $DATA
    case MftLoadError::OutOfMemory:
      return QStringLiteral("内存不足");  // out of memory
  }
  // The MFT's own data is compressed, encrypted or sparse (flags 0x....).
  return QStringLiteral("MFT 的数据已压缩、加密或为稀疏文件（标志 0x%1）")
      .arg(QString::fromLatin1(HexText(result.mftFlags, 4)));
}

// The walk's own message, before what it could not read.
QString WalkedMessage(const ScanResult& result) {
  if (result.stopped) return QStringLiteral("扫描已停止。");
  if (result.rowsReported > 0) return QStringLiteral("扫描完成，请勾选文件，单击恢复文件!");
  return QStringLiteral("扫描完成，未发现删除文件记录，请选择其他驱动器尝试扫描！");
}

QString Hex(int64_t value) {
  return QStringLiteral("0x") + QString::fromLatin1(HexText(static_cast<uint64_t>(value), 2));
}

}  // namespace

int64_t MissingMegabytes(int64_t missingBytes) {
  constexpr int64_t kMegabyte = int64_t{1} << 20;
  return missingBytes / kMegabyte + (missingBytes % kMegabyte != 0 ? 1 : 0);
}

QString ShortImageWarning(int64_t missingBytes) {
  return QStringLiteral("镜像比卷短 %1 MB，卷末尾的文件无法完整恢复。")
      .arg(MissingMegabytes(missingBytes));
}

namespace {

// "N sectors could not be read (bytes A-B, ...); restoring writes zeros there."
QString FoundUnreadableMessage(const ScanResult& result) {
  int64_t bytes = 0;
  for (const ByteRange& r : result.foundUnreadable) bytes += r.Size();
  QString ranges;
  constexpr size_t kShown = 8;
  for (size_t i = 0; i < result.foundUnreadable.size() && i < kShown; ++i) {
    if (i > 0) ranges += QStringLiteral("、");
    ranges += Hex(result.foundUnreadable[i].begin) + QLatin1Char('-') +
              Hex(result.foundUnreadable[i].end - 1);
  }
  // "... and N more ranges"
  if (result.foundUnreadable.size() > kShown)
    ranges += QStringLiteral(" 等 %1 段").arg(result.foundUnreadable.size());
  return QStringLiteral("\n读取时有 %1 个扇区无法读取（字节 %2），恢复时这些扇区写为零。")
      .arg((bytes + 511) / 512)
      .arg(ranges);
}

}  // namespace

QString ScanEndMessage(const ScanResult& result) {
  const QString reason = QString::fromUtf8(result.reason.data(), qsizetype(result.reason.size()));
  switch (result.outcome) {
    case ScanOutcome::Walked: {
      QString message = WalkedMessage(result);
      if (result.unreadableRecords > 0) {
        // "N MFT records cannot be read (bytes 0x... to 0x...); the files in them are not listed."
        message +=
            QStringLiteral("\n有 %1 个 MFT 记录无法读取（字节 %2 至 %3），其中的文件未能列出。")
                .arg(result.unreadableRecords)
                .arg(Hex(result.firstUnreadableByte), Hex(result.lastUnreadableByte));
      }
      if (!result.foundUnreadable.empty()) message += FoundUnreadableMessage(result);
      return message;
    }
    case ScanOutcome::CannotOpen:
      return QStringLiteral("无法打开该磁盘：") + reason;
    case ScanOutcome::NotNtfs:
      return QStringLiteral("该卷不是 NTFS 文件系统。");
    case ScanOutcome::MftUnreadable:
      return QStringLiteral("无法读取该卷的 MFT：") + MftProblemText(result);
  }
  return {};
}

void EndScan(ScanWindow& window, const ScanResult& result) {
  window.SetButtonEnabled(ScanButton::Btn1, true);
  window.SetButtonEnabled(ScanButton::Btn2, true);
  window.SetScanButtonCaption(QStringLiteral("磁盘扫描"));
  window.SetButtonEnabled(ScanButton::Recover, true);
  window.ShowMessage(ScanEndMessage(result));
}

}  // namespace tovrin
