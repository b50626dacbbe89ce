#pragma once

#include <string>
#include <vector>

namespace tovrin {

// tovrin-cli scan VOLUME: one tab-separated line per deleted file on stdout
// (after a header line), the volume summary and the end message on stderr.
// 0 when the walk ran, 1 when the volume cannot be opened, is not NTFS or
// its MFT cannot be read, 2 for a wrong command line.
int RunScanCommand(const std::vector<std::string>& args);

}  // namespace tovrin
