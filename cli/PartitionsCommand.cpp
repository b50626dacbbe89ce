// tovrin-cli partitions DISK: the partitions of a disk or disk image, one
// tab-separated line each, numbered as Linux numbers them: the N that
// --partition takes.

#include <cstdio>

#include "cli/Commands.h"
#include "ntfs/DiskVolumes.h"

namespace tovrin::cli {

int RunPartitions(Arguments args) {
  const std::string usageLine = "usage: tovrin-cli partitions DISK";
  if (RefuseOptions(args, usageLine)) return kUsage;
  if (args.size() != 1) {
    PrintError(usageLine);
    return kUsage;
  }
  const std::string& path = args[0];
  const DiskVolumes disk = ReadDiskVolumes(path);
  if (!disk.opened()) {
    PrintError(OpenFailureText(path, disk.openError));
    return kFailed;
  }
  for (const std::string& note : disk.table.notes) PrintError(path + ": " + note);
  if (disk.plainVolume) {
    PrintError(path + " is an NTFS volume itself, with no partition table");
    return kFailed;
  }
  if (disk.table.scheme == PartitionScheme::None) {
    PrintError(PackedFileText(path).value_or(path + " holds no partition table"));
    return kFailed;
  }
  // The summary goes to stderr so that stdout holds only the header and one line per partition;
  // the plural drops its "s" for exactly one.
  std::fprintf(stderr, "%s: %s, %u-byte sectors, %zu partition%s\n", path.c_str(),
               PartitionSchemeText(disk.table.scheme), disk.table.sectorSize,
               disk.partitions.size(), disk.partitions.size() == 1 ? "" : "s");
  std::printf("partition\tstart\tbytes\ttype\tntfs\tlabel\n");
  for (const PartitionVolume& p : disk.partitions) {
    std::string type = p.partition.type;
    // An empty name leaves the type as given; otherwise the name follows it after a space.
    const std::string name = PartitionTypeName(type);
    if (!name.empty()) type += " " + name;
    // A partition marked cut says so inside its type field, so the column count stays at six.
    if (p.partition.cut) type += " (cut at the disk's end)";
    // Offsets and lengths are widened to long long to match %lld whatever their own type.
    std::printf("%d\t%lld\t%lld\t%s\t%s\t%s\n", p.partition.number,
                static_cast<long long>(p.partition.firstByte),
                static_cast<long long>(p.partition.byteLength), type.c_str(), p.ntfs ? "yes" : "no",
                p.label.c_str());
  }
  // A failed flush, such as a full disk or a closed pipe, turns an otherwise complete listing into
  // kFailed.
  return std::fflush(stdout) == 0 ? 0 : kFailed;
}

}  // namespace tovrin::cli
