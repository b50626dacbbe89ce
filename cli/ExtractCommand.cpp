// tovrin-cli extract VOLUME LOCATION TARGET: restores the deleted file whose
// record lies at LOCATION (a scan row's "0x..." text) into TARGET, with the
// geometry taken from the volume's boot sector.

#include <cstring>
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
  // The directory the target goes into, looked up once and held: checked
  // before the target is made, and the file made in it, whatever its path
  // names meanwhile.
  std::string folder, name;
  SplitFilePath(args[2], folder, name);
  const HeldDirectory directory(folder, HeldDirectory::Missing::Fails);
  if (!CheckTarget(*volume, directory, options.allowSameVolume)) return kFailed;
  RecoverResult result;
  const std::optional<int64_t> offset = ParseLocationText(args[1]);
  if (!offset || *offset < 0) {
    result.status = RecoverStatus::BadLocation;
    result.detail = args[1];
  } else if (!directory.Complete()) {
    result.status = RecoverStatus::TargetFailed;
    result.systemError = directory.Error();
    result.detail =
        std::string("cannot open the target directory: ") + std::strerror(directory.Error());
  } else {
    PrintLeftovers(folder, RemoveLeftoverTemporaryFiles(directory.Fd()));
    result = RecoverySource(*volume, ntfs->geometry).Recover(*offset, args[2], directory.Fd());
  }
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
