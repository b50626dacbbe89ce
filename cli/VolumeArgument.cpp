// The VOLUME argument every command shares: --partition N, the choice of a
// partition when a disk holds a table, the target check of the commands that
// write, and the words for a volume that cannot be opened.

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "cli/Commands.h"
#include "ntfs/DiskVolumes.h"
#include "ntfs/MapFile.h"
#include "recover/SafeName.h"

namespace tovrin::cli {

namespace {

// Joins the partition numbers with commas and adds a label in parentheses where there is one,
// giving for example "1 (System), 2, 3".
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

// A byte number in decimal or, after "0x", hexadecimal; nothing else.
std::optional<int64_t> ByteNumber(std::string_view text) {
  // Decimal unless the text starts with "0x" or "0X". "0x1000" is read in base 16 as 4096.
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The text is rejected when it is empty after the prefix, when from_chars fails or stops before
  // the end (as for "12k"), or when the value is negative, which a leading '-' gives.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
    return std::nullopt;
  return value;
}

// TOVRIN_UNREADABLE: bytes of VOLUME to take as unreadable, "OFFSET+LENGTH"
// ranges separated by commas, so that a disk's bad sectors can be tried on
// an image; TOVRIN_FAILING the same, for bytes whose reads fail as a failing
// disk's do, found only by reading. Null when it is not set; nullopt, with
// why, when it is wrong.
std::optional<std::shared_ptr<const UnreadableRanges>> UnreadableFromEnvironment(
    const char* name, std::string& wrong) {
  // An unset variable and an empty one both mean no ranges. They give a null pointer, which
  // callers tell apart from nullopt, the parse error.
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return nullptr;
  std::vector<ByteRange> ranges;
  std::string_view rest(value);
  // Each comma-separated piece is one range. An empty piece, as in ",0+512", fails in ByteNumber
  // and makes the whole variable wrong.
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view range = rest.substr(0, comma);
    // With no comma left, the last piece is the rest of the text and the loop ends after it.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t plus = range.find('+');
    const std::optional<int64_t> offset = ByteNumber(range.substr(0, plus));
    const std::optional<int64_t> length =
        plus == std::string_view::npos ? std::nullopt : ByteNumber(range.substr(plus + 1));
    // A missing '+' leaves length empty. The last test keeps offset+length within int64_t before
    // it is added.
    if (!offset || !length || *length > INT64_MAX - *offset) {
      wrong = std::string(name) + ": \"" + std::string(range) + "\" is not OFFSET+LENGTH";
      return std::nullopt;
    }
    // Stored as a half-open pair. "0x1000+512" becomes {4096, 4608}.
    ranges.push_back({*offset, *offset + *length});
  }
  return std::make_shared<const UnreadableRanges>(std::move(ranges));
}

// The volume the arguments name, its path's bad bytes not yet added.
std::optional<VolumeSource> ResolveVolumeRange(const std::string& path,
                                               std::optional<int> partition);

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
  // Reads at most 8 bytes, which covers the longest magic (6 bytes). An empty or unreadable file
  // gives no text.
  const int64_t got = ReadVolumeAt(file.Handle(), 0, head, sizeof head);
  if (got <= 0) return std::nullopt;
  // Only the bytes actually read are compared, so a file shorter than a magic cannot match it.
  const std::string_view start(head, static_cast<size_t>(got));
  for (const auto& p : kPacked) {
    if (!start.starts_with(p.magic)) continue;
    std::string how = std::string(p.unpack) + " " + path;
    if (*p.suffix != '\0') {
      // The suggested image name drops the usual ending, so "disk.img.gz" gives "gzip -dc
      // disk.img.gz > disk.img". Any other name gets ".img" added. Archives have an empty suffix,
      // so they get no redirect.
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
  // Permission errors get a hint on how to gain access. Every other errno is worded by
  // OpenVolumeErrorText.
  if (error == EACCES || error == EPERM)
    return "cannot open " + path + ": permission denied: run as root or join the disk group";
  return "cannot open " + path + ": " + OpenVolumeErrorText(error);
}

std::optional<int> ParsePartitionNumber(const std::string& text) {
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Only plain decimal digits from 1 to kMaxPartitionNumber are accepted. "0", "+2" and "3x" all
  // give nullopt.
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
  // The exit code stays kUsage while the command line is being checked. It becomes kFailed only
  // once the single VOLUME argument is accepted, so every nullopt return carries the code that
  // fits its cause.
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
  return ResolveVolume(rest[0], options);
}

bool TakeVolumeOptions(Arguments args, bool writes, VolumeOptions& options,
                       std::vector<std::string>& rest, std::string& wrong) {
  // Options may appear anywhere among the arguments. A repeated --partition or --mapfile keeps the
  // last value, and everything not recognised goes to rest in its original order.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--partition") {
      // An option given as the last argument has no value to take, so it is reported instead of
      // reading past the end.
      if (i + 1 == args.size()) {
        wrong = "--partition needs a number N (tovrin-cli partitions DISK lists them)";
        return false;
      }
      // The ++i consumes the value, so the loop does not see it again as an argument.
      options.partition = ParsePartitionNumber(args[++i]);
      if (!options.partition) {
        wrong = "--partition " + args[i] + ": not a partition number";
        return false;
      }
    } else if (args[i] == "--mapfile") {
      if (i + 1 == args.size()) {
        wrong = "--mapfile needs a FILE: the map ddrescue wrote while copying VOLUME";
        return false;
      }
      options.mapfile = args[++i];
    } else if (writes && args[i] == "--allow-same-volume") {
      options.allowSameVolume = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  return true;
}

std::optional<VolumeSource> ResolveVolume(const std::string& path, const VolumeOptions& options) {
  std::string wrong;
  // Both variables are parsed before the volume is opened. Each one sets wrong only when it fails,
  // so when both fail, the TOVRIN_FAILING message is the one printed.
  const auto unreadable = UnreadableFromEnvironment("TOVRIN_UNREADABLE", wrong);
  const auto failing = UnreadableFromEnvironment("TOVRIN_FAILING", wrong);
  // The outer optional empty means a parse error. A null pointer inside it means the variable is
  // unset, and that still counts as success.
  if (!unreadable || !failing) {
    PrintError(wrong);
    return std::nullopt;
  }
  std::optional<VolumeSource> volume = ResolveVolumeRange(path, options.partition);
  if (!volume) return volume;
  // Takes the pointers as they are, including null when a variable was unset.
  volume->unreadable = *unreadable;
  volume->failing = *failing;
  if (!options.mapfile.empty()) {
    const std::optional<DdrescueMap> map =
        ReadDdrescueMap(options.mapfile, ImageSizeOf(path), wrong);
    if (!map) {
      PrintError(wrong);
      return std::nullopt;
    }
    // The map's unrescued ranges come first, followed by any TOVRIN_UNREADABLE ranges, and
    // together they replace the unreadable set.
    std::vector<ByteRange> ranges = map->unrescued;
    if (volume->unreadable) {
      const std::span<const ByteRange> more = volume->unreadable->All();
      ranges.insert(ranges.end(), more.begin(), more.end());
    }
    int64_t bytes = 0;
    // The byte count printed covers only the map's ranges. Two ranges of 512 and 1024 bytes print
    // "1536 bytes ... (2 ranges)".
    for (const ByteRange& r : map->unrescued) bytes += r.Size();
    PrintError(options.mapfile + ": " + std::to_string(bytes) + " bytes of " + path +
               " not rescued (" + std::to_string(map->unrescued.size()) +
               (map->unrescued.size() == 1 ? " range" : " ranges") + "), read as unreadable");
    volume->unreadable = std::make_shared<const UnreadableRanges>(std::move(ranges));
  }
  return volume;
}

std::string FoundUnreadableText(const std::string& path, const ScanResult& result) {
  // No unreadable bytes found gives an empty string, so the caller can skip the line.
  if (result.foundUnreadable.empty()) return {};
  int64_t bytes = 0;
  for (const ByteRange& r : result.foundUnreadable) bytes += r.Size();
  // Rounds up to whole 512-byte sectors, so 513 bytes are reported as 2 sectors.
  std::string text = std::to_string((bytes + 511) / 512) + " sectors of " + path +
                     " could not be read (" + result.foundUnreadableCause + "): bytes ";
  constexpr size_t kShown = 8;
  for (size_t i = 0; i < result.foundUnreadable.size() && i < kShown; ++i) {
    if (i > 0) text += ", ";
    // Ranges end one past their last byte, so end-1 is shown to give an inclusive span.
    text += LocationText(result.foundUnreadable[i].begin) + "-" +
            LocationText(result.foundUnreadable[i].end - 1);
  }
  // At most kShown ranges are listed. With 11 ranges, 8 are shown and then "and 3 more ranges".
  if (result.foundUnreadable.size() > kShown)
    text += " and " + std::to_string(result.foundUnreadable.size() - kShown) + " more ranges";
  return text + "; read as zeros where restored";
}

namespace {

std::optional<VolumeSource> ResolveVolumeRange(const std::string& path,
                                               std::optional<int> partition) {
  // Labels only name the choices when there is more than one.
  const DiskVolumes disk = ReadDiskVolumes(path, false);
  // When the path itself cannot be opened, the call ends here with the errno worded for it.
  if (!disk.opened()) {
    PrintError(OpenFailureText(path, disk.openError));
    return std::nullopt;
  }
  const bool hasTable = disk.table.scheme != PartitionScheme::None;
  // With --partition, the choice is refused when the path is an NTFS volume itself, when it has no
  // table, or when the number is absent. The table's notes are printed on each path past the first
  // refusal.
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
    // Notes are printed even when the partition is found, so table problems still reach stderr.
    PrintNotes(path, disk.table);
    return chosen->source;
  }
  // No table, or no partition in it: the path is taken as a volume, and the
  // command says what it is not, after what was found of a table (a
  // protective MBR whose GPT is broken).
  if (disk.plainVolume) return VolumeSource{path};
  // The packed-file check runs only when no usable table was found. A compressed image is then
  // named as such and does not fall through to being opened as a volume.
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
  // A single NTFS partition is taken without --partition, and stderr says which one was chosen.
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
    // The disk is read again with the single-argument call to list the NTFS partitions, instead of
    // reusing disk, which was read with false.
    PrintError(path + " holds " + std::to_string(ntfs.size()) +
               " NTFS partitions: " + NumbersText(ReadDiskVolumes(path).NtfsPartitions()) +
               "; choose one with --partition N");
  }
  return std::nullopt;
}

}  // namespace

namespace {

// tovrin-cli's words for the rule on where a restore may write.
class TerminalQuestions : public TargetPlaceQuestions {
 public:
  // Only warns and returns true, so a restore onto the scanned disk goes ahead.
  bool AcceptOnScannedDisk(const TargetCheck& check) override {
    PrintError("warning: " + check.detail +
               "; writing there adds wear to a disk that may be failing");
    return true;
  }
  // Prints why the target was refused. The caller learns of the refusal from MayRestoreInto's
  // result.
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
  // Returns whatever MayRestoreInto decides for this volume and directory, with TerminalQuestions
  // supplying the messages.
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
  // Counts beyond the named list get one summary line. With 5 removed, 2 kept and 4 named, it
  // prints "3 more such files (5 removed in all, 2 left alone)".
  if (static_cast<size_t>(total) > found.named.size()) {
    PrintError(directory + ": " + std::to_string(total - static_cast<int>(found.named.size())) +
               " more such files (" + std::to_string(found.removed) + " removed in all, " +
               std::to_string(found.kept) + " left alone)");
  }
}

void SplitFilePath(const std::string& path, std::string& directory, std::string& name) {
  // Splits at the last '/'. "a/b/c" gives "a/b" and "c", "/x" gives "/" and "x", and "out.bin"
  // gives "." and "out.bin". A trailing slash leaves name empty.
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
