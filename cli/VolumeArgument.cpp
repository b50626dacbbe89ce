// The VOLUME argument every command shares: --partition N, the choice of a
// partition when a disk holds a table, the target check of the commands that
// write, and the words for a volume that cannot be opened.

#include <cerrno>
#include <charconv>

#include "cli/Commands.h"
#include "ntfs/DiskVolumes.h"
#include "recover/SafeName.h"

namespace tovrin::cli {

namespace {

std::string NumbersText(const std::vector<PartitionVolume>& partitions, bool withLabels) {
  std::string text;
  for (const PartitionVolume& p : partitions) {
    if (!text.empty()) text += ", ";
    text += std::to_string(p.partition.number);
    if (withLabels && !p.label.empty()) text += " (" + p.label + ")";
  }
  return text;
}

void PrintNotes(const std::string& path, const PartitionTable& table) {
  for (const std::string& note : table.notes) PrintError(path + ": " + note);
}

}  // namespace

std::string OpenFailureText(const std::string& path, int error) {
  if (error == EACCES || error == EPERM)
    return "cannot open " + path + ": permission denied: run as root or join the disk group";
  return "cannot open " + path + ": " + OpenVolumeErrorText(error);
}

std::optional<int> ParsePartitionNumber(const std::string& text) {
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < 1 ||
      number > kMaxPartitionNumber)
    return std::nullopt;
  return number;
}

std::optional<VolumeSource> TakeOnlyAVolume(Arguments args, const std::string& usageLine,
                                            int& exitCode) {
  VolumeOptions options;
  std::vector<std::string> rest;
  std::string wrong;
  exitCode = kUsage;
  if (!TakeVolumeOptions(args, false, options, rest, wrong)) {
    PrintError(wrong);
    return std::nullopt;
  }
  if (RefuseOptions(rest, usageLine)) return std::nullopt;
  if (rest.size() != 1) {
    PrintError(usageLine);
    return std::nullopt;
  }
  exitCode = kFailed;
  return ResolveVolume(rest[0], options.partition);
}

bool TakeVolumeOptions(Arguments args, bool writes, VolumeOptions& options,
                       std::vector<std::string>& rest, std::string& wrong) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--partition") {
      if (i + 1 == args.size()) {
        wrong = "--partition needs a number N (tovrin-cli partitions DISK lists them)";
        return false;
      }
      options.partition = ParsePartitionNumber(args[++i]);
      if (!options.partition) {
        wrong = "--partition " + args[i] + ": not a partition number";
        return false;
      }
    } else if (writes && args[i] == "--allow-same-volume") {
      options.allowSameVolume = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  return true;
}

std::optional<VolumeSource> ResolveVolume(const std::string& path, std::optional<int> partition) {
  const DiskVolumes disk = ReadDiskVolumes(path);
  if (!disk.opened()) {
    PrintError(OpenFailureText(path, disk.openError));
    return std::nullopt;
  }
  const bool hasTable = disk.table.scheme != PartitionScheme::None;
  if (partition) {
    if (disk.plainVolume) {
      PrintError(path +
                 " is an NTFS volume itself, with no partition table; leave out --partition");
      return std::nullopt;
    }
    if (!hasTable) {
      PrintNotes(path, disk.table);
      PrintError(path + " holds no partition table");
      return std::nullopt;
    }
    const PartitionVolume* chosen = disk.Find(*partition);
    if (!chosen) {
      PrintNotes(path, disk.table);
      PrintError(path + " has no partition " + std::to_string(*partition) +
                 " (its partitions: " + NumbersText(disk.partitions, false) + ")");
      return std::nullopt;
    }
    PrintNotes(path, disk.table);
    return chosen->source;
  }
  // No table, or no partition in it: the path is taken as a volume, and the
  // command says what it is not.
  if (disk.plainVolume || !hasTable || disk.partitions.empty()) return VolumeSource{path};
  const std::vector<PartitionVolume> ntfs = disk.NtfsPartitions();
  PrintNotes(path, disk.table);
  if (ntfs.size() == 1) {
    PrintError(path + ": partition " + std::to_string(ntfs[0].partition.number) +
               ", the only NTFS partition of its " + PartitionSchemeText(disk.table.scheme) +
               " table");
    return ntfs[0].source;
  }
  if (ntfs.empty()) {
    PrintError(path + " is no NTFS volume, and its " + PartitionSchemeText(disk.table.scheme) +
               " table names no NTFS partition (its partitions: " +
               NumbersText(disk.partitions, false) + ")");
  } else {
    PrintError(path + " holds " + std::to_string(ntfs.size()) +
               " NTFS partitions: " + NumbersText(ntfs, true) + "; choose one with --partition N");
  }
  return std::nullopt;
}

namespace {

// tovrin-cli's words for the rule on where a restore may write.
class TerminalQuestions : public TargetPlaceQuestions {
 public:
  bool AcceptOnScannedDisk(const TargetCheck& check) override {
    PrintError("warning: " + check.detail +
               "; writing there adds wear to a disk that may be failing");
    return true;
  }
  void Refused(const TargetCheck& check) override {
    PrintError(check.detail +
               ": restoring there would overwrite the deleted files being "
               "restored; choose a directory on another disk (or --allow-same-volume)");
  }
  void WritingOnScannedVolume(const TargetCheck& check) override {
    PrintError("warning: " + check.detail +
               "; restoring there overwrites deleted files (--allow-same-volume)");
  }
};

}  // namespace

bool CheckTarget(const VolumeSource& volume, const HeldDirectory& directory, bool allowSameVolume) {
  TerminalQuestions questions;
  return MayRestoreInto(CheckRestoreTarget(volume, directory), allowSameVolume, questions);
}

void PrintLeftovers(const std::string& directory, const LeftoverFiles& found) {
  // Those removed first, then those left alone, whatever the directory's order.
  for (const bool removed : {true, false}) {
    for (const LeftoverFile& file : found.named) {
      if (file.removed != removed) continue;
      const std::string path = JoinTargetPath(directory, file.name);
      if (removed) {
        PrintError(path + ": removed, a temporary file an interrupted restore left");
      } else {
        PrintError(
            "warning: " + path +
            " looks like a temporary file an interrupted restore left; left alone: " + file.why);
      }
    }
  }
  const int total = found.removed + found.kept;
  if (static_cast<size_t>(total) > found.named.size()) {
    PrintError(directory + ": " + std::to_string(total - static_cast<int>(found.named.size())) +
               " more such files (" + std::to_string(found.removed) + " removed in all, " +
               std::to_string(found.kept) + " left alone)");
  }
}

void SplitFilePath(const std::string& path, std::string& directory, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    directory = ".";
    name = path;
  } else {
    directory = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

}  // namespace tovrin::cli
