#pragma once

// The ownership index's records as they are read from the volume: a base
// record an extension names, and the recoverability of one deleted file
// without a scan (tovrin-cli extract).

#include <cstdint>
#include <optional>
#include <vector>

#include "ntfs/MftLayout.h"
#include "ntfs/Volume.h"
#include "scan/ClusterOwners.h"

namespace tovrin {

// Base record `base` as a walk adds it to the index: a deleted base record
// that holds clusters or keeps an attribute list, or one that is not a plain
// file (a deleted directory), with its time key. nullopt for anything else,
// and when it cannot be read. buffer: reused between calls.
std::optional<OwnerRecord> ReadBaseOwner(VolumeHandle volume, const MftLayout& layout,
                                         uint64_t base, std::vector<uint8_t>& buffer);

// How much of the deleted file whose record begins at byte `location` is
// still its own, counted as a scan counts it: its unnamed $DATA's clusters
// (through its attribute list too), the volume's bitmap over them, and every
// other deleted record that maps any of them, found in one pass over the MFT
// that looks into a record only when it is not in use. nullopt when no
// deleted base record of a file begins there. No holder is named.
std::optional<Recoverability> RecoverabilityOfRecordAt(VolumeHandle volume, const MftLayout& layout,
                                                       int64_t location);

}  // namespace tovrin
