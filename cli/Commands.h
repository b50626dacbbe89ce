#pragma once

// tovrin-cli's subcommands. Each takes the arguments after its name and
// returns the exit code; trouble goes to stderr as one line. A new command is
// one declaration and one row of kCommands.

#include <optional>
#include <span>
#include <string>

#include "ntfs/BootSector.h"
#include "ntfs/Geometry.h"
#include "scan/uScanThread.h"

namespace tovrin::cli {

using Arguments = std::span<const std::string>;

int RunInfo(Arguments args);
int RunScan(Arguments args);
int RunExtract(Arguments args);
int RunRecover(Arguments args);

struct Command {
  const char* name;
  const char* usage;  // the arguments, as shown by --help
  int (*run)(Arguments args);
};

inline constexpr Command kCommands[] = {
    {"info", "VOLUME", RunInfo},
    {"scan", "VOLUME", RunScan},
    {"extract", "VOLUME LOCATION TARGET", RunExtract},
    {"recover", "VOLUME DIR [--numbered] [--match TEXT] [LOCATION...]", RunRecover},
};

// Exit codes.
inline constexpr int kFailed = 1;  // the volume cannot be opened, is not NTFS, ...
inline constexpr int kUsage = 2;   // wrong arguments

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
// The boot sector and geometry of the NTFS volume at path; nullopt, with the
// reason printed, when it cannot be opened, is not NTFS or its geometry is
// impossible.
std::optional<NtfsBoot> ReadNtfsBoot(const std::string& path);

}  // namespace tovrin::cli
