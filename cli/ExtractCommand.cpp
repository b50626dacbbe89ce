// tovrin-cli extract VOLUME LOCATION TARGET: restores the deleted file whose
// record lies at LOCATION (a scan row's "0x..." text) into TARGET, with the
// geometry taken from the volume's boot sector.

#include <filesystem>
#include <optional>

#include "cli/Commands.h"
#include "ntfs/uNTFS.h"
#include "recover/RecoverFile.h"

namespace tovrin::cli {

int RunExtract(Arguments arguments) {
  const std::string usageLine =
      "usage: tovrin-cli extract VOLUME LOCATION TARGET [--partition N] [--allow-same-volume]";
  VolumeOptions options;
  std::vector<std::string> args;
  std::string wrong;
  if (!TakeVolumeOptions(arguments, true, options, args, wrong)) {
    PrintError(wrong);
    return kUsage;
  }
  if (RefuseOptions(args, usageLine)) return kUsage;
  if (args.size() != 3) {
    PrintError(usageLine);
    return kUsage;
  }
  const std::optional<VolumeSource> volume = ResolveVolume(args[0], options.partition);
  if (!volume) return kFailed;
  const std::optional<NtfsBoot> ntfs = ReadNtfsBoot(*volume);
  if (!ntfs) return kFailed;
  // Checked before the target is made: the directory it goes into.
  const std::string directory = std::filesystem::path(args[2]).parent_path().string();
  if (!CheckTarget(*volume, directory.empty() ? "." : directory, options.allowSameVolume))
    return kFailed;
  const RecoverResult result = RecoverFile(*volume, args[1], ntfs->geometry, args[2]);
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
  if (!result.whole()) {
    // Restored, but not whole: said as recover says it, and a failure.
    PrintError(args[1] + ": " + args[2] + " (" + IncompleteText(result) + ")");
    return kFailed;
  }
  return 0;
}

}  // namespace tovrin::cli
