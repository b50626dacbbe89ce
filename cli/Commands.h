#pragma once

// tovrin-cli's subcommands. Each takes the arguments after its name and
// returns the exit code; trouble goes to stderr as one line. A new command is
// one declaration and one row of kCommands.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ntfs/BootSector.h"
#include "ntfs/Geometry.h"
#include "ntfs/Volume.h"
#include "recover/HeldDirectory.h"
#include "recover/RecoverFile.h"
#include "recover/TargetFile.h"
#include "recover/TargetPlace.h"
#include "scan/uScanThread.h"

namespace tovrin::cli {

using Arguments = std::span<const std::string>;

int RunInfo(Arguments args);
int RunScan(Arguments args);
int RunExtract(Arguments args);
int RunRecover(Arguments args);
int RunPartitions(Arguments args);

struct Command {
  const char* name;
  const char* usage;  // the arguments, as shown by --help
  int (*run)(Arguments args);
};

inline constexpr Command kCommands[] = {
    {"info", "VOLUME [--partition N] [--mapfile FILE]", RunInfo},
    {"scan", "VOLUME [--partition N] [--mapfile FILE] [--save FILE]", RunScan},
    {"extract", "VOLUME LOCATION TARGET [--partition N] [--mapfile FILE] [--allow-same-volume]",
     RunExtract},
    {"recover",
     "(VOLUME | --from-scan FILE) DIR [--partition N] [--mapfile FILE] [--numbered | "
     "--keep-paths] [--match TEXT] [--manifest FILE] [--allow-same-volume] [LOCATION...]",
     RunRecover},
    {"partitions", "DISK", RunPartitions},
};

// Exit codes.
inline constexpr int kFailed = 1;  // the volume cannot be opened, is not NTFS, ...
inline constexpr int kUsage = 2;   // wrong arguments

// Whether messages are to be in Chinese: LC_ALL, LC_MESSAGES or LANG (the
// first one set) names a Chinese locale.
bool ChineseLocale();
// The volume's label, serial number, size and MFT location; its geometry;
// the MFT's size and record count: a line each, in the locale's language.
std::vector<std::string> VolumeSummaryLines(const BootSector& boot, const std::string& label);
std::vector<std::string> GeometryLines(const TDISK_INFORMATION& geometry);
std::vector<std::string> MftSummaryLines(int64_t mftBytes, int64_t records);
// What a restore wrote, as extract and recover print it: the target, and
// when it is not whole what it lacks ("12288 bytes unreadable, written as
// zeros", "other files hold 3 of its 4 clusters").
std::string WrittenText(const std::string& target, const RecoverResult& result,
                        uint64_t lostClusters, uint64_t clusters);

// "zzz: not a location (...)": a LOCATION argument that is not one.
std::string NotALocationText(const std::string& text);

// Whether the arguments after a command ask for its help (--help or -h,
// but not as the value of an option).
bool AsksForHelp(Arguments args);
// The command's usage, what it does and a line per argument and option, on
// stdout; false for a command that has none or a failed write.
bool PrintCommandHelp(const std::string& name);

// "tovrin-cli: " + message + newline on stderr.
void PrintError(const std::string& message);

// An argument that looks like an option ("-x", "--name"); "-" alone does not.
inline bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }
// For the commands that take no options: when an argument is one, prints
// "unknown option X" and the usage line, and returns true.
bool RefuseOptions(Arguments args, const std::string& usageLine);

struct NtfsBoot {
  BootSector boot{};
  TDISK_INFORMATION geometry{};
};
// The boot sector and geometry of the NTFS volume; nullopt, with the reason
// printed, when it cannot be opened, is not NTFS or its geometry is
// impossible.
std::optional<NtfsBoot> ReadNtfsBoot(const VolumeSource& volume);

// "FILE is a gzip file, not a volume: unpack it first (gzip -dc FILE > IMAGE)"
// for a file packed by a common packer (gzip, xz, bzip2, zstd, zip, 7-Zip);
// nullopt for anything else.
std::optional<std::string> PackedFileText(const std::string& path);
// "cannot open PATH: reason", with what to do when the reason is a lack of rights.
std::string OpenFailureText(const std::string& path, int error);

// The options of the commands that read a VOLUME.
struct VolumeOptions {
  std::optional<int> partition;  // --partition N: the number `partitions` prints
  std::string mapfile;           // --mapfile FILE: ddrescue's map of VOLUME; empty for none
  bool allowSameVolume = false;  // --allow-same-volume, for the commands that write
};
// Takes those options (--allow-same-volume only when the command `writes`)
// out of args, the others left in `rest` in order; false, with `wrong` set,
// for a missing or impossible N or a missing FILE.
bool TakeVolumeOptions(Arguments args, bool writes, VolumeOptions& options,
                       std::vector<std::string>& rest, std::string& wrong);
// 1 to 256; nullopt for anything else.
std::optional<int> ParsePartitionNumber(const std::string& text);
// The volume VOLUME names: partition N of its table when given; otherwise the
// path itself when it is a volume or holds no table, or the one NTFS
// partition of its table (stderr says which). The bytes --mapfile's map
// marks not rescued are unreadable (stderr says how many). Several NTFS
// partitions without --partition, a map that cannot be read, and every
// failure, print why and give nullopt.
std::optional<VolumeSource> ResolveVolume(const std::string& path, const VolumeOptions& options);
// What reads found unreadable (a failing disk's sectors, an image's bad
// checksums), in one line for standard error; empty for nothing.
std::string FoundUnreadableText(const std::string& path, const ScanResult& result);
// The arguments of a command that reads one volume and takes nothing else
// ("VOLUME [--partition N]"), resolved; nullopt with what was wrong printed
// and the exit code in exitCode (kUsage for the arguments, kFailed for the
// volume).
std::optional<VolumeSource> TakeOnlyAVolume(Arguments args, const std::string& usageLine,
                                            int& exitCode);
// What the scan could not read, in one line each for standard error: an
// image that ends before its volume, MFT records whose files are not listed.
std::string ShortImageText(int64_t missingBytes);
std::string UnreadableRecordsText(const ScanResult& result);

// Where a restore into `directory` would write (CheckRestoreTarget,
// MayRestoreInto): on the volume's own bytes it prints why not and gives
// false (unless allowed); on its disk it warns and gives true.
bool CheckTarget(const VolumeSource& volume, const HeldDirectory& directory, bool allowSameVolume);
// Names on stderr the temporary files an interrupted restore had left in
// `directory`: those removed, and those left alone with why.
void PrintLeftovers(const std::string& directory, const LeftoverFiles& found);
// A file's path split into its directory ("." when it names none) and its
// last name.
void SplitFilePath(const std::string& path, std::string& directory, std::string& name);

}  // namespace tovrin::cli
