#include "ui/VolumeCheckText.h"

#include "ntfs/BootSector.h"

namespace tovrin {

QString VolumeCheckMessage(const VolumeCheck& check, const VolumeIdentity& expected) {
  switch (check.match) {
    case VolumeMatch::Same:
      return {};
    case VolumeMatch::CannotOpen:
      // The volume of the scan cannot be opened: reason
      return QStringLiteral("无法打开扫描时的卷：") +
             QString::fromStdString(OpenVolumeErrorText(check.openError));
    case VolumeMatch::NotNtfs:
      // The volume of the scan holds no NTFS volume now.
      return QStringLiteral("扫描时的卷现在不是NTFS卷。");
    case VolumeMatch::OtherSerial:
      // This is not the volume that was scanned: its serial is X, the scan's Y.
      return QStringLiteral("这不是扫描时的卷：它的序号是 %1，扫描结果中是 %2。")
          .arg(QString::fromStdString(SerialText(check.found->serial)),
               QString::fromStdString(SerialText(expected.serial)));
    case VolumeMatch::OtherGeometry:
      // This is not the volume that was scanned: its sector, cluster or
      // record size differs from the scan's.
      return QStringLiteral("这不是扫描时的卷：它的扇区、簇或文件记录大小与扫描结果不同。");
  }
  return {};
}

}  // namespace tovrin
