// The VOLUME argument every command shares: --partition N, the choice of a
// partition when a disk holds a table, the target check of the commands that
// write, and the words for a volume that cannot be opened.

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "cli/Commands.h"
#include "ntfs/DiskVolumes.h"
#include "recover/SafeName.h"

namespace tovrin::cli {

namespace {

std::string NumbersText(const std::vector<PartitionVolume>& partitions) {
  std::string text;
  for (const PartitionVolume& p : partitions) {
    if (!text.empty()) text += ", ";
    text += std::to_string(p.partition.number);
    if (!p.label.empty()) text += " (" + p.label + ")";
  }
  return text;
}

void PrintNotes(const std::string& path, const PartitionTable& table) {
  for (const std::string& note : table.notes) PrintError(path + ": " + note);
}

}  // namespace

std::optional<std::string> PackedFileText(const std::string& path) {
  static const struct {
    std::string_view magic;
    const char* kind;    // with its article
    const char* suffix;  // the packed file's usual ending, "" for an archive
    const char* unpack;  // the command, with the file's name and the image's after it
  } kPacked[] = {
      {"\x1F\x8B", "a gzip", ".gz", "gzip -dc"},
      {std::string_view("\xFD\x37\x7A\x58\x5A\x00", 6), "an xz", ".xz", "xz -dc"},
      {"BZh", "a bzip2", ".bz2", "bzip2 -dc"},
      {"\x28\xB5\x2F\xFD", "a zstd", ".zst", "zstd -dc"},
      {"PK\x03\x04", "a zip", "", "unzip"},
      {"7z\xBC\xAF\x27\x1C", "a 7-Zip", "", "7z x"},
  };
  VolumeFile file(path);
  if (!file.IsOpen()) return std::nullopt;
  char head[8] = {};
  const int64_t got = ReadVolumeAt(file.Handle(), 0, head, sizeof head);
  if (got <= 0) return std::nullopt;
  const std::string_view start(head, static_cast<size_t>(got));
  for (const auto& p : kPacked) {
    if (!start.starts_with(p.magic)) continue;
    std::string how = std::string(p.unpack) + " " + path;
    if (*p.suffix != '\0') {
      const std::string image = path.ends_with(p.suffix)
                                    ? path.substr(0, path.size() - std::strlen(p.suffix))
                                    : path + ".img";
      how += " > " + image;
    }
    return path + " is " + p.kind + " file, not a volume: unpack it first (" + how + ")";
  }
  return std::nullopt;
}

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
  // Labels only name the choices when there is more than one.
  const DiskVolumes disk = ReadDiskVolumes(path, false);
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
                 " (its partitions: " + NumbersText(disk.partitions) + ")");
      return std::nullopt;
    }
    PrintNotes(path, disk.table);
    return chosen->source;
  }
  // No table, or no partition in it: the path is taken as a volume, and the
  // command says what it is not, after what was found of a table (a
  // protective MBR whose GPT is broken).
  if (disk.plainVolume) return VolumeSource{path};
  if (!hasTable || disk.partitions.empty()) {
    if (const std::optional<std::string> packed = PackedFileText(path)) {
      PrintError(*packed);
      return std::nullopt;
    }
    PrintNotes(path, disk.table);
    return VolumeSource{path};
  }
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
               " table names no NTFS partition (its partitions: " + NumbersText(disk.partitions) +
               ")");
  } else {
    PrintError(path + " holds " + std::to_string(ntfs.size()) +
               " NTFS partitions: " + NumbersText(ReadDiskVolumes(path).NtfsPartitions()) +
               "; choose one with --partition N");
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
