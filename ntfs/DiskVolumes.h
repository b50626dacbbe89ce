#pragma once

// The NTFS volumes a path holds: the path itself when a volume starts at its
// byte 0, otherwise the partitions its table names, each with what it holds.

#include <string>
#include <vector>

#include "ntfs/PartitionTable.h"
#include "ntfs/Volume.h"

namespace tovrin {

struct PartitionVolume {
  Partition partition;
  VolumeSource source;  // the path with the partition's byte range and number
  bool ntfs = false;    // an NTFS boot sector with a possible geometry at its start
  std::string label;    // the NTFS volume label; empty for others
};

struct DiskVolumes {
  int openError = 0;                        // errno of a failed open; 0 when the path opened
  bool plainVolume = false;                 // an NTFS boot sector at byte 0: the path is a volume
  PartitionTable table;                     // scheme None for a plain volume
  std::vector<PartitionVolume> partitions;  // every partition of the table, in number order

  bool opened() const { return openError == 0; }
  std::vector<PartitionVolume> NtfsPartitions() const;
  // The partition of that number; null when the table has none.
  const PartitionVolume* Find(int number) const;
};

// Opens the path once and reads its table and each partition's boot sector
// (and, when withLabels, the label of each NTFS one), once for all the
// partitions that name the same bytes.
DiskVolumes ReadDiskVolumes(const std::string& path, bool withLabels = true);

// "disk.img" for a whole path, "disk.img partition 2" for a partition: how
// English lines (tovrin-cli, details) name a volume.
std::string VolumeSourceText(const VolumeSource& source);

}  // namespace tovrin
