#pragma once

#include <string>

namespace tovrin {

// The volume label from the volume's own $Volume record (record 3, attribute
// 0x60), as UTF-8; empty when it cannot be had or the volume has none.
std::string GetDriveVolumeName(const std::string& volumePath);

}  // namespace tovrin
