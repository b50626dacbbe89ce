#pragma once

// The NTFS reading core: volume access, boot sector and geometry, file record
// fixup, attribute lookup, data runs and the map of the MFT's own extents.
// Plain C++; knows nothing of Qt. Every routine takes on-disk bytes as hostile
// and reports trouble through its result.

#include "ntfs/Attribute.h"
#include "ntfs/AttributeList.h"
#include "ntfs/BootSector.h"
#include "ntfs/ByteReader.h"
#include "ntfs/ByteSource.h"
#include "ntfs/ClusterMap.h"
#include "ntfs/DataRuns.h"
#include "ntfs/DiskVolumes.h"
#include "ntfs/DynamicCharArray.h"
#include "ntfs/FileRecord.h"
#include "ntfs/Geometry.h"
#include "ntfs/MftLayout.h"
#include "ntfs/PartitionTable.h"
#include "ntfs/Utf16.h"
#include "ntfs/Volume.h"
#include "ntfs/VolumeBitmap.h"
#include "ntfs/VolumeLabel.h"
