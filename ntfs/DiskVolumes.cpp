/*
 * Opens a path once and decides whether byte 0 holds an NTFS volume. If it does not, reads the
 * partition table and tests each partition's byte range for NTFS, reading each distinct (first
 * byte, length) range only once. ReadDiskVolumes fills a DiskVolumes that NtfsPartitions and Find
 * then query with no further reads. VolumeSourceText names a volume for messages.
 */
#include "ntfs/DiskVolumes.h"

#include <cerrno>
#include <map>
#include <utility>

#include "ntfs/BootSector.h"
#include "ntfs/VolumeLabel.h"

namespace tovrin {

namespace {

// Both tests must pass: a boot sector with the NTFS signature whose geometry cannot be derived
// does not count as NTFS.
bool HoldsNtfs(VolumeHandle volume) {
  const BootSector boot = ReadBootSector(volume);
  return IsNtfsBootSector(boot) && DeriveGeometry(boot).has_value();
}

}  // namespace

std::vector<PartitionVolume> DiskVolumes::NtfsPartitions() const {
  std::vector<PartitionVolume> ntfs;
  for (const PartitionVolume& p : partitions)
    if (p.ntfs) ntfs.push_back(p);
  return ntfs;
}

const PartitionVolume* DiskVolumes::Find(int number) const {
  for (const PartitionVolume& p : partitions)
    if (p.partition.number == number) return &p;
  return nullptr;
}

DiskVolumes ReadDiskVolumes(const std::string& path, bool withLabels) {
  DiskVolumes disk;
  VolumeFile file(path);
  if (!file.IsOpen()) {
    // A failed open that left no error number still reports ENOENT, so opened() is false.
    disk.openError = file.Error() != 0 ? file.Error() : ENOENT;
    return disk;
  }
  const VolumeHandle whole = file.Handle();
  disk.plainVolume = IsNtfsBootSector(ReadBootSector(whole));
  // A plain volume returns here with no table read and an empty partition list.
  if (disk.plainVolume) return disk;
  disk.table = ReadPartitionTable(whole);
  // A table may name the same bytes many times over: each distinct volume
  // is looked at once.
  std::map<std::pair<int64_t, int64_t>, std::pair<bool, std::string>> seen;
  for (const Partition& partition : disk.table.partitions) {
    PartitionVolume volume;
    volume.partition = partition;
    volume.source = {path, partition.firstByte, partition.byteLength, partition.number};
    // The extended partition's first sector is an EBR, never a volume.
    const VolumeHandle range{whole.fd, partition.firstByte, partition.byteLength};
    // try_emplace inserts only the first time a range is seen; later partitions naming the same
    // range reuse its verdict and label with no second read.
    auto [known, added] = seen.try_emplace({partition.firstByte, partition.byteLength});
    if (added) {
      known->second.first = HoldsNtfs(range);
      if (known->second.first && withLabels) known->second.second = VolumeLabelOf(range);
    }
    // The cached verdict belongs to the byte range, so the extended flag is applied per partition
    // here.
    volume.ntfs = !partition.extended && known->second.first;
    if (volume.ntfs) volume.label = known->second.second;
    disk.partitions.push_back(std::move(volume));
  }
  return disk;
}

std::string VolumeSourceText(const VolumeSource& source) {
  // Partition number 0 stands for the whole path.
  if (source.partition == 0) return source.path;
  return source.path + " partition " + std::to_string(source.partition);
}

}  // namespace tovrin
