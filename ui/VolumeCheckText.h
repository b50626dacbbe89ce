#pragma once

// Why the window will not read a saved scan's rows on the volume it finds,
// in the window's words.

#include <QString>

#include "scan/SavedScan.h"

namespace tovrin {

// Empty for VolumeMatch::Same.
QString VolumeCheckMessage(const VolumeCheck& check, const VolumeIdentity& expected);

}  // namespace tovrin
