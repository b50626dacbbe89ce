// tovrin-cli COMMAND --help: the command's usage, what it does, and a line
// on each argument and option.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/Commands.h"

namespace tovrin::cli {

namespace {

// One row of a help page: `argument` fills the left column, padded to the page's widest argument,
// and `what` is wrapped beside it.
struct HelpLine {
  const char* argument;
  const char* what;
};

// Rows kept once here and listed by each command that takes them; partitions lists its own DISK
// row instead of this one.
constexpr HelpLine kVolume = {
    "VOLUME",
    "a block device or an image file: an NTFS volume, or a whole disk with a partition table; "
    "raw, split into pieces (give the first: NAME.001, NAME.aa), EnCase (E01), VHD, VHDX, "
    "VMDK or QCOW2"};
constexpr HelpLine kPartition = {"--partition N",
                                 "read partition N of the disk's table, as `partitions` numbers "
                                 "them (needed when it holds more than one NTFS partition)"};
constexpr HelpLine kMapfile = {
    "--mapfile FILE",
    "the map GNU ddrescue wrote while copying VOLUME from a failing disk: the bytes it "
    "marks not rescued are read as unreadable, and the files there said not whole"};
// Listed only by extract and recover, the commands that write files.
constexpr HelpLine kAllowSameVolume = {
    "--allow-same-volume",
    "write to a target on the volume being read all the same (it overwrites deleted files)"};
constexpr HelpLine kHelp = {"--help", "print this help and exit"};

// One command's help page; `name` must also appear in kCommands, since PrintCommandHelp takes the
// usage line from there and the rest from here.
struct CommandHelp {
  const char* name;
  // Printed as it stands, without wrapping, so its own newlines must keep each line within 80
  // columns.
  const char* what;
  // Printed in this order; the longest `argument` among them sets the column width for the whole
  // page.
  std::vector<HelpLine> lines;
};

const std::vector<CommandHelp> kHelps = {
    {"info",
     "Prints the volume's label, serial number, size, MFT position and geometry.",
     {kVolume, kPartition, kMapfile, kHelp}},
    {"scan",
     "Lists the deleted files, one tab-separated line each, once the walk of the MFT\n"
     "has ended: record, location, name, extension, size, bytes, created, modified,\n"
     "path, state, clusters, lost_clusters and now_in. The volume's summary and the\n"
     "count go to standard error.",
     {kVolume,
      kPartition,
      kMapfile,
      {"--save FILE",
       "also write the scan to the new FILE (the window opens it, recover --from-scan restores "
       "from it)"},
      kHelp}},
    {"extract",
     "Restores the deleted file whose record lies at LOCATION into the new file\n"
     "TARGET and prints what it wrote; a file that is not whole (unreadable parts,\n"
     "clusters other files hold now) is said so and gives exit status 1.",
     {kVolume,
      {"LOCATION", "where the file's record lies: 0x and hexadecimal digits, as scan lists it"},
      {"TARGET", "the file to write; an existing file is never replaced"},
      kPartition,
      kMapfile,
      kAllowSameVolume,
      kHelp}},
    {"recover",
     "Scans the volume and restores the chosen deleted files into DIR (every one\n"
     "when no LOCATION or --match is given), one line per file, then a line that\n"
     "counts them. Exit status 1 when a file could not be written or is not whole.",
     {kVolume,
      {"DIR", "the directory to restore into; made with its parents when it is not there"},
      {"LOCATION...", "the files whose records lie there (as scan lists them)"},
      kPartition,
      kMapfile,
      {"--numbered", "name the files File_ and the row's position, not by their recorded names"},
      {"--keep-paths", "put each file into DIR/its original folder, under its recorded name"},
      {"--match TEXT", "the files whose row matches TEXT, as the window's search box matches"},
      {"--manifest FILE",
       "write a new tab-separated FILE with a line per file written (times, sha256...)"},
      {"--from-scan FILE",
       "restore from a scan saved with scan --save instead of scanning; no VOLUME then: the "
       "volume it names must still be the one scanned"},
      kAllowSameVolume,
      kHelp}},
    {"partitions",
     "Lists the partitions of a disk or disk image, numbered as Linux numbers them:\n"
     "number, first byte, length, type, whether it holds NTFS, and its label.",
     {{"DISK", "a whole disk or an image of one"}, kHelp}},
};

}  // namespace

// Looks the name up in kCommands first, then in kHelps; a name missing from either gives false
// with nothing printed.
bool PrintCommandHelp(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    for (const CommandHelp& help : kHelps) {
      if (name != help.name) continue;
      std::printf("usage: tovrin-cli %s %s\n\n%s\n\n", command.name, command.usage, help.what);
      size_t width = 0;
      for (const HelpLine& line : help.lines) width = std::max(width, std::strlen(line.argument));
      // Each argument's words after it, wrapped to a terminal's 80 columns.
      const size_t indent = 2 + width + 2, room = std::max<size_t>(30, 79 - indent);
      // For recover the widest argument is "--allow-same-volume" (19 characters), so indent is 2 +
      // 19 + 2 = 23 and room is 79 - 23 = 56, and each text line ends by column 79.
      for (const HelpLine& line : help.lines) {
        std::printf("  %-*s  ", static_cast<int>(width), line.argument);
        std::string_view what = line.what;
        // A remainder of exactly `room` characters still fits, so it is printed whole by the last
        // printf.
        while (what.size() > room) {
          // Breaks at the last space at or before position `room`; a single word longer than
          // `room` is cut at `room` instead.
          size_t cut = what.rfind(' ', room);
          if (cut == std::string_view::npos) cut = room;
          std::printf("%.*s\n%*s", static_cast<int>(cut), what.data(), static_cast<int>(indent),
                      "");
          // Drops the printed part and the space it broke at; min keeps the removal within the
          // view.
          what.remove_prefix(std::min(what.size(), cut + 1));
        }
        std::printf("%.*s\n", static_cast<int>(what.size()), what.data());
      }
      // A failed flush, such as stdout closed early, reaches the caller as false.
      return std::fflush(stdout) == 0;
    }
  }
  return false;
}

// Looks at every argument, so help is asked for wherever --help or -h stands, not only first.
bool AsksForHelp(Arguments args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // The value of an option is never a request for help.
    if (args[i] == "--partition" || args[i] == "--mapfile" || args[i] == "--match" ||
        args[i] == "--manifest" || args[i] == "--save" || args[i] == "--from-scan") {
      // Skips the option's value, so "--match -h" searches for "-h" rather than asking for help;
      // an option given last simply ends the loop.
      ++i;
      continue;
    }
    if (args[i] == "--help" || args[i] == "-h") return true;
  }
  return false;
}

}  // namespace tovrin::cli
