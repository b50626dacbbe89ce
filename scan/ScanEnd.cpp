#include "scan/ScanEnd.h"

namespace tovrin {

QString ScanEndMessage(const ScanResult& result) {
  const QString reason = QString::fromUtf8(result.reason.data(), qsizetype(result.reason.size()));
  switch (result.outcome) {
    case ScanOutcome::Walked:
      if (result.stopped) return QStringLiteral("扫描已停止。");
      if (result.rowsReported > 0) return QStringLiteral("扫描完成，请勾选文件，单击恢复文件!");
      return QStringLiteral("扫描完成，未发现删除文件记录，请选择其他驱动器尝试扫描！");
    case ScanOutcome::CannotOpen:
      return QStringLiteral("无法打开该磁盘：") + reason;
    case ScanOutcome::NotNtfs:
      return QStringLiteral("该卷不是 NTFS 文件系统。");
    case ScanOutcome::MftUnreadable:
      return QStringLiteral("无法读取该卷的 MFT：") + reason;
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
