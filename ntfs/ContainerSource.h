#pragma once

// The containers people keep volumes in, each one more read-only ByteSource:
// EnCase images (E01/Ex01, every segment; libewf), virtual machines' disks
// (VHD and VHDX: libvhdi; VMDK, its descriptor and extents: libvmdk; QCOW2:
// libqcow) and raw images split into pieces (NAME.001, NAME.002, ... or
// NAME.aa, NAME.ab, ...). A container is told by its bytes, a split image by
// its next piece beside the first.
//
// The libraries' handles are not safe to use from two threads at once: each
// source reads through its handle under a lock of its own, so a scan's helper
// thread and its walk may share it.

#include <sys/stat.h>

#include <memory>
#include <string>

#include "ntfs/ByteSource.h"

namespace tovrin {

// The kinds of source a path may hold.
enum class ContainerKind { Raw, Ewf, Vhd, Vhdx, Vmdk, Qcow, SplitRaw };

// The kind's name as the user knows it ("EnCase image (E01)", "VHDX"...).
const char* ContainerKindText(ContainerKind kind);

// The kind the open regular file `fd` (whose stat is `info`, named `path`)
// holds: a container by its first or last bytes, a split image by its next
// piece; Raw for anything else.
ContainerKind ContainerKindOf(const std::string& path, int fd, const struct stat& info);

// Opens the container of kind `kind` (not Raw) that `path` holds. Null on
// failure with errno set: the system's reason, or kDamagedContainer with
// ContainerErrorText() saying what is wrong in one line.
std::unique_ptr<ByteSource> OpenContainer(const std::string& path, ContainerKind kind);

}  // namespace tovrin
