// tovrin-cli extract VOLUME LOCATION TARGET: restores the deleted file whose
// record lies at LOCATION (a scan row's "0x..." text) into TARGET, with the
// geometry taken from the volume's boot sector.

#include <optional>

#include "cli/Commands.h"
#include "ntfs/uNTFS.h"
#include "recover/RecoverFile.h"

namespace tovrin::cli {

int RunExtract(Arguments args) {
  const std::string usageLine = "usage: tovrin-cli extract VOLUME LOCATION TARGET";
  if (RefuseOptions(args, usageLine)) return kUsage;
  if (args.size() != 3) {
    PrintError(usageLine);
    return kUsage;
  }
  const std::string& path = args[0];
  const std::optional<NtfsBoot> ntfs = ReadNtfsBoot(path);
  if (!ntfs) return kFailed;
  const RecoverResult result = RecoverFile(path, args[1], ntfs->geometry, args[2]);
  if (result.status == RecoverStatus::TargetExists) {
    // Unlike recover, which numbers the name: here the name is the user's own.
    PrintError(args[2] + " exists; choose another name");
    return kFailed;
  }
  if (!result.written()) {
    std::string reason = RecoverStatusText(result.status);
    if (!result.detail.empty()) reason += " (" + result.detail + ")";
    PrintError(args[1] + ": " + reason);
    return kFailed;
  }
  if (result.zeroFilled > 0) {
    // Restored, but not whole: said as recover says it, and a failure.
    PrintError(args[1] + ": " + args[2] + " (" + std::to_string(result.zeroFilled) +
               " bytes unreadable, written as zeros)");
    return kFailed;
  }
  return 0;
}

}  // namespace tovrin::cli
