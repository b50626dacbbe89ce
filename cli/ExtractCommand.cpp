// tovrin-cli extract VOLUME LOCATION TARGET: restores the deleted file whose
// record lies at LOCATION (a scan row's "0x..." text) into TARGET, with the
// geometry taken from the volume's boot sector, and says what it wrote.

#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/Commands.h"
#include "ntfs/uNTFS.h"
#include "recover/RecoverFile.h"
#include "scan/RecordOwners.h"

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
  const std::string& location = args[1];
  const std::string& target = args[2];
  const std::optional<int64_t> offset = ParseLocationText(location);
  if (!offset) {
    PrintError(NotALocationText(location));
    return kFailed;
  }
  const std::optional<VolumeSource> volume = ResolveVolume(args[0], options);
  if (!volume) return kFailed;
  const std::optional<NtfsBoot> ntfs = ReadNtfsBoot(*volume);
  if (!ntfs) return kFailed;
  // The directory the target goes into, looked up once and held: checked
  // before the target is made, and the file made in it, whatever its path
  // names meanwhile.
  std::string folder, name;
  SplitFilePath(target, folder, name);
  const HeldDirectory directory(folder, HeldDirectory::Missing::Fails);
  if (!CheckTarget(*volume, directory, options.allowSameVolume)) return kFailed;
  RecoverySource source(*volume, ntfs->geometry);
  RecoverResult result;
  if (!directory.Complete()) {
    result.status = RecoverStatus::TargetFailed;
    result.systemError = directory.Error();
    result.detail =
        std::string("cannot open the target directory: ") + std::strerror(directory.Error());
  } else {
    PrintLeftovers(folder, RemoveLeftoverTemporaryFiles(directory.Fd()));
    result = source.Recover(*offset, target, directory.Fd());
  }
  if (result.status == RecoverStatus::TargetExists) {
    // Unlike recover, which numbers the name: here the name is the user's own.
    PrintError(target + " exists; choose another name");
    return kFailed;
  }
  if (!result.written()) {
    std::string reason = RecoverStatusText(result.status);
    if (!result.detail.empty()) reason += " (" + result.detail + ")";
    PrintError(location + ": " + reason);
    return kFailed;
  }
  // What the clusters hold now, as a scan would say it: content other files
  // wrote there since is restored all the same, and said.
  Recoverability own;
  if (const MftLayout* mft = source.Mft(nullptr)) {
    own = RecoverabilityOfRecordAt(source.Volume(), *mft, *offset).value_or(Recoverability{});
  }
  std::printf("%s: %s\n", location.c_str(),
              WrittenText(target, result, own.lostClusters, own.clusters).c_str());
  if (std::fflush(stdout) != 0) return kFailed;
  // Restored, but not whole: a failure.
  return result.whole() && own.lostClusters == 0 ? 0 : kFailed;
}

}  // namespace tovrin::cli
