// tovrin-cli recover: scans a volume, checks rows as the window would (by
// location, by the search box's rule, or all) and runs the recovery worker;
// optionally into the files' original folders, and with a manifest of what
// was written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "ntfs/uNTFS.h"
#include "recover/RowText.h"
#include "recover/uRecoverThread.h"
#include "scan/RowTexts.h"
#include "scan/SavedScan.h"
#include "scan/ScanFlags.h"
#include "scan/uScanThread.h"

namespace tovrin::cli {

namespace {

// The scan's rows kept in memory, as the window's list would hold them.
class CollectingScanWindow : public ScanWindow {
 public:
  std::vector<TResultRow> rows;
  TDISK_INFORMATION geometry{};
  VolumeSource volume;

  void SetCaption(ScanLabel, const QString&) override {}
  void SetDiskInfo(const TDISK_INFORMATION& g, const VolumeSource& v) override {
    geometry = g;
    volume = v;
  }
  void ClearRows() override { rows.clear(); }
  void AppendRows(std::vector<TResultRow>&& more) override {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  }
  int64_t RowCount() override { return static_cast<int64_t>(rows.size()); }
  void SetRowDetails(std::vector<TRowDetails>&& details) override {
    // Both in record order: the rows are never sorted here.
    auto next = details.begin();
    for (TResultRow& row : rows) {
      while (next != details.end() && next->record < row.record) ++next;
      if (next != details.end() && next->record == row.record) ApplyDetails(row, *next);
    }
  }
  void SetProgressRange(int64_t) override {}
  void SetProgressPosition(int64_t) override {}
  void SetScanButtonCaption(const QString&) override {}
  void SetButtonEnabled(ScanButton, bool) override {}
  void ShowMessage(const QString&) override {}
  void WarnShortImage(int64_t missingBytes) override {
    PrintError("warning: " + ShortImageText(missingBytes));
  }
};

// Tabs, line ends and NULs would break a manifest line: escaped as
// tovrin-cli scan escapes its fields.
std::string ManifestField(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// An NTFS time in UTC to the 100 ns, "2024-03-01T09:30:00.1234567Z"; empty
// when there is none or it has no calendar form.
std::string IsoTime(const std::optional<uint64_t>& fileTime) {
  if (!fileTime) return {};
  constexpr int64_t kEpochDifference = 11644473600;
  const int64_t seconds = static_cast<int64_t>(*fileTime / 10000000) - kEpochDifference;
  const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
  if (!utc.isValid() || utc.date().year() > 9999) return {};
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%07llu",
                static_cast<unsigned long long>(*fileTime % 10000000));
  return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + fraction + "Z";
}

// The recovery's window: the scanned rows with their check marks, the target
// directory and the naming option fixed for the run; one line per row, and
// one manifest line per file written. The window's completion message has no
// place in a terminal: RunRecover sums up.
class TerminalRecoverWindow : public RecoverWindow {
 public:
  TerminalRecoverWindow(const std::vector<TResultRow>& rows, const std::vector<char>& checked,
                        std::string directory, bool recordedNames, bool keepPaths,
                        std::FILE* manifest)
      : rows_(rows),
        checked_(checked),
        directory_(std::move(directory)),
        recordedNames_(recordedNames),
        keepPaths_(keepPaths),
        manifest_(manifest) {}

  int RowCount() override { return static_cast<int>(rows_.size()); }
  // Once the directory itself cannot be written, no other row is tried.
  bool IsChecked(int i) override { return checked_[i] != 0 && !stopped_; }
  QString Caption(int i) override { return rows_[i].caption; }
  QString SubItem0(int i) override { return rows_[i].name; }
  bool IsRb1Checked() override { return recordedNames_ && !keepPaths_; }
  bool IsRb3Checked() override { return keepPaths_; }
  QString Folder(int i) override { return rows_[i].folder; }
  uint64_t LostClusters(int i) override { return rows_[i].lostClusters; }
  std::string TargetDirectory() override { return directory_; }
  void SetProgressMax(int) override {}
  void SetProgressMin(int) override {}
  void SetProgressPosition(int) override {}
  int ProgressPosition() override { return 0; }
  void AdvanceProgress() override {}
  void SetButtonEnabled(RecoverButton, bool) override {}
  void SetRecoverCaption(const QString&) override {}
  void ShowMessage(const QString&) override {}
  // RunRecover has checked the directory, the only one of the run, and warned.
  bool AcceptTargetOnScannedDisk(const std::string&, const TargetCheck&) override { return true; }
  void LeftoversFound(const std::string& directory, const LeftoverFiles& found) override {
    PrintLeftovers(directory, found);
  }
  void RowFinished(const CheckedRow& row, const std::string& targetPath,
                   const RecoverResult& result) override {
    const QByteArray location = row.caption.toLatin1();
    ++finished_;
    if (!result.written()) {
      if (DirectoryCannotBeWritten(row, result)) {
        // Every other file would fail the same way: one line says it.
        stopped_ = true;
        char reason[256];
        stopReason_ = row.directory + ": " + strerror_r(result.systemError, reason, sizeof reason);
        return;
      }
      std::printf("%s: not written: %s%s%s\n", location.constData(),
                  RecoverStatusText(result.status), result.detail.empty() ? "" : ": ",
                  result.detail.c_str());
      return;
    }
    const TResultRow& scanned = rows_[row.position];
    std::printf("%s: %s\n", location.constData(),
                WrittenText(targetPath, result, scanned.lostClusters, scanned.clusters).c_str());
    if (manifest_ == nullptr) return;
    std::fprintf(manifest_, "%s\t%s\t%llu\t%llu\t%llu\t%s\t%s\t%s\t%s\t%s\n", location.constData(),
                 ManifestField(targetPath).c_str(), static_cast<unsigned long long>(result.bytes),
                 static_cast<unsigned long long>(result.zeroFilled),
                 static_cast<unsigned long long>(scanned.lostClusters), StateWord(StateOf(scanned)),
                 IsoTime(result.created).c_str(), IsoTime(result.modified).c_str(),
                 IsoTime(result.accessed).c_str(), result.sha256.c_str());
  }

 private:
  const std::vector<TResultRow>& rows_;
  const std::vector<char>& checked_;
  std::string directory_;
  bool recordedNames_;
  // Whether a row that wrote nothing failed for want of the directory
  // itself: a read-only or full file system, or a directory that is gone or
  // may not be written into. Not a problem of one file (its name, its size).
  static bool DirectoryCannotBeWritten(const CheckedRow& row, const RecoverResult& result) {
    if (result.status != RecoverStatus::TargetFailed) return false;
    switch (result.systemError) {
      case EROFS:
      case ENOSPC:
      case EDQUOT:
        return true;
      case EACCES:
      case EPERM:
      case ENOENT:
      case ENOTDIR:
        return ::faccessat(AT_FDCWD, row.directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
      default:
        return false;
    }
  }

 public:
  // The run stopped at a directory that cannot be written: why, and how
  // many rows had been finished by then.
  bool Stopped() const { return stopped_; }
  const std::string& StopReason() const { return stopReason_; }
  int Finished() const { return finished_; }

 private:
  bool keepPaths_;
  std::FILE* manifest_;
  bool stopped_ = false;
  std::string stopReason_;
  int finished_ = 0;
};

constexpr const char* kUsageLine =
    "usage: tovrin-cli recover (VOLUME | --from-scan FILE) DIR [--partition N] "
    "[--numbered | --keep-paths] [--match TEXT] [--manifest FILE] [--allow-same-volume] "
    "[LOCATION...]";

struct RecoverOptions {
  VolumeOptions volumeOptions;
  std::string volume;
  std::string directory;
  bool numbered = false;
  bool keepPaths = false;
  std::optional<std::string> match;
  std::optional<std::string> manifest;
  // A saved scan to restore from instead of scanning: it names the volume.
  std::optional<std::string> fromScan;
  std::vector<std::string> locations;
};

// The options, or why they are wrong (empty when only the usage can say).
std::optional<RecoverOptions> ParseOptions(Arguments arguments, std::string& wrong) {
  RecoverOptions options;
  std::vector<std::string> args;
  if (!TakeVolumeOptions(arguments, true, options.volumeOptions, args, wrong)) return std::nullopt;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--numbered") {
      options.numbered = true;
    } else if (args[i] == "--keep-paths") {
      options.keepPaths = true;
    } else if (args[i] == "--manifest") {
      if (++i == args.size()) {
        wrong = "--manifest needs a FILE";
        return std::nullopt;
      }
      options.manifest = args[i];
    } else if (args[i] == "--from-scan") {
      if (++i == args.size()) {
        wrong = "--from-scan needs a FILE";
        return std::nullopt;
      }
      options.fromScan = args[i];
    } else if (args[i] == "--match") {
      if (++i == args.size()) {
        wrong = "--match needs a TEXT";
        return std::nullopt;
      }
      options.match = args[i];
    } else if (IsOption(args[i])) {
      wrong = "unknown option " + args[i];
      return std::nullopt;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (options.numbered && options.keepPaths) {
    wrong = "--numbered and --keep-paths name files in two ways: choose one";
    return std::nullopt;
  }
  if (options.fromScan) {
    if (options.volumeOptions.partition) {
      wrong = "--from-scan: the saved scan names its volume; --partition has no place";
      return std::nullopt;
    }
    if (positional.empty()) return std::nullopt;
    options.directory = positional[0];
    options.locations.assign(positional.begin() + 1, positional.end());
    return options;
  }
  if (positional.size() < 2) return std::nullopt;
  options.volume = positional[0];
  options.directory = positional[1];
  options.locations.assign(positional.begin() + 2, positional.end());
  return options;
}

}  // namespace

int RunRecover(Arguments args) {
  static char stdoutBuffer[1 << 16];
  std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
  std::string wrong;
  const std::optional<RecoverOptions> options = ParseOptions(args, wrong);
  if (!options) {
    if (!wrong.empty()) PrintError(wrong);
    PrintError(kUsageLine);
    return kUsage;
  }
  // The paths stay the bytes they were given: a name that is not UTF-8 must
  // not turn into another one on its way through a text. A directory that
  // is not there yet is made once there is something to put in it.
  const std::filesystem::path directory(options->directory);
  std::error_code error;
  if (std::filesystem::exists(directory, error) &&
      !std::filesystem::is_directory(directory, error)) {
    PrintError(options->directory + ": not a directory");
    return kFailed;
  }

  // The rows come from a saved scan (its volume checked to be the one it
  // scanned) or from a scan now.
  std::optional<SavedScan> saved;
  if (options->fromScan) {
    std::string why;
    saved = ReadSavedScan(*options->fromScan, &why);
    if (!saved) {
      PrintError(why);
      return kFailed;
    }
    const SavedVolume& scannedVolume = saved->volumes.front();
    const VolumeCheck check = CheckSameVolume(scannedVolume.source, scannedVolume.identity);
    if (check.match != VolumeMatch::Same) {
      PrintError("cannot restore from " + VolumeSourceText(scannedVolume.source) + ": " +
                 VolumeCheckText(check, scannedVolume.identity));
      return kFailed;
    }
  }
  const std::optional<VolumeSource> volume =
      saved ? std::optional<VolumeSource>(saved->volumes.front().source)
            : ResolveVolume(options->volume, options->volumeOptions);
  if (!volume) return kFailed;
  // DIR is looked up once, as the kernel will when its folders are made
  // ("x/../y" is y, wherever x is), and held from here to the last file: the
  // directory judged is the one written, whatever its path names later.
  // Judged before the scan and before anything is made: making a directory
  // on the scanned volume would already take a deleted file's record.
  HeldDirectory target(options->directory, HeldDirectory::Missing::MayBeMade);
  if (target.Error() != 0) {
    PrintError("cannot create " + options->directory + ": " + std::strerror(target.Error()));
    return kFailed;
  }
  if (!CheckTarget(*volume, target, options->volumeOptions.allowSameVolume)) return kFailed;
  // The manifest is written too: its directory is held to the same rule,
  // and a manifest that exists already is refused before the scan, not
  // after it.
  std::optional<HeldDirectory> manifestDirectory;
  std::string manifestName;
  if (options->manifest) {
    std::string folder;
    SplitFilePath(*options->manifest, folder, manifestName);
    if (manifestName.empty() || manifestName == "." || manifestName == "..") {
      PrintError(*options->manifest + ": names no file");
      return kFailed;
    }
    manifestDirectory.emplace(folder, HeldDirectory::Missing::MayBeMade);
    if (manifestDirectory->Error() != 0) {
      PrintError(*options->manifest + ": " + std::strerror(manifestDirectory->Error()));
      return kFailed;
    }
    if (!CheckTarget(*volume, *manifestDirectory, options->volumeOptions.allowSameVolume))
      return kFailed;
    struct stat existing {};
    if (manifestDirectory->Complete() && fstatat(manifestDirectory->Fd(), manifestName.c_str(),
                                                 &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      PrintError(*options->manifest + ": " + std::strerror(EEXIST));
      return kFailed;
    }
  }

  StopScan = false;
  CollectingScanWindow scanned;
  // What the walk could not read; a saved scan's rows are taken as they are.
  ScanResult scan;
  if (saved) {
    // Rows of the scanned volume's own records; those a later program found
    // elsewhere are said and left to it.
    size_t leftOut = 0;
    scanned.rows = TakeRowsOfScannedVolume(*saved, &leftOut);
    if (leftOut > 0) {
      PrintError("warning: " + std::to_string(leftOut) + " rows of " + *options->fromScan +
                 " were not read from the scanned volume's MFT (a later program's deeper "
                 "search): this program leaves them out");
    }
    scanned.geometry = saved->volumes.front().identity.geometry;
    scanned.volume = saved->volumes.front().source;
  } else {
    scan = TScanThread(*volume, scanned).Execute();
    if (scan.outcome != ScanOutcome::Walked) {
      PrintError(scan.detail);
      return kFailed;
    }
  }
  // Their files are not among the rows: nothing of them can be restored.
  if (scan.unreadableRecords > 0) PrintError(UnreadableRecordsText(scan));
  if (const std::string found = FoundUnreadableText(volume->path, scan); !found.empty())
    PrintError(found);

  // Rows by location (any spelling of the same offset), by search match, or all.
  const std::vector<TResultRow>& rows = scanned.rows;
  std::vector<char> checked(rows.size(), 0);
  const bool selectAll = options->locations.empty() && !options->match;
  // Locations asked for that are no row: each counts as a file not restored.
  int missing = 0;
  // Each row's offset parsed once, not once per location asked for.
  std::vector<std::optional<int64_t>> rowOffsets;
  if (!options->locations.empty()) {
    rowOffsets.reserve(rows.size());
    for (const TResultRow& r : rows)
      rowOffsets.push_back(ParseLocationText(r.caption.toStdString()));
  }
  for (const std::string& text : options->locations) {
    const std::optional<int64_t> offset = ParseLocationText(text);
    bool found = false;
    for (size_t i = 0; offset && i < rows.size(); ++i) {
      if (rowOffsets[i] == offset) checked[i] = found = true;
    }
    if (!found) {
      std::printf("%s\n", offset ? (text + ": no deleted file at this location").c_str()
                                 : NotALocationText(text).c_str());
      ++missing;
    }
  }
  if (options->match) {
    RowSearch search(QString::fromStdString(*options->match));
    for (size_t i = 0; i < rows.size(); ++i) {
      const TResultRow& r = rows[i];
      if (search.Matches(SubItemTextsOf(r))) checked[i] = true;
    }
  }
  int count = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (selectAll) checked[i] = true;
    count += checked[i];
  }
  if (count == 0) {
    if (options->match) PrintError("no deleted file matches");
    std::printf("restored 0 of %d files\n", missing);
    std::fflush(stdout);
    return selectAll && scan.unreadableRecords == 0 ? 0 : kFailed;
  }

  if (!target.MakeMissing()) {
    PrintError("cannot create " + options->directory + ": " + std::strerror(target.Error()));
    return kFailed;
  }
  // The manifest is a new file, as every file this writes.
  std::FILE* manifest = nullptr;
  if (manifestDirectory) {
    const int fd = manifestDirectory->MakeMissing()
                       ? openat(manifestDirectory->Fd(), manifestName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)
                       : (errno = manifestDirectory->Error(), -1);
    manifest = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (manifest == nullptr) {
      PrintError(*options->manifest + ": " + std::strerror(errno));
      if (fd >= 0) close(fd);
      return kFailed;
    }
    std::fputs(
        "location\ttarget\tbytes\tzero_filled\tlost_clusters\tstate\tcreated\tmodified\t"
        "accessed\tsha256\n",
        manifest);
  }
  TerminalRecoverWindow window(rows, checked, options->directory, !options->numbered,
                               options->keepPaths, manifest);
  TRecoverThread worker(scanned.volume, count, scanned.geometry);
  worker.FAllowSameVolume = options->volumeOptions.allowSameVolume;
  worker.UseHeldDirectory(std::move(target));
  if (manifest != nullptr) worker.HashRestoredContent();
  const RecoverSummary summary = worker.Execute(window);
  // The worker checks the held directory once more before its first file:
  // a refusal there is said, not only counted.
  if (summary.refused) {
    PrintError(options->directory +
               ": now lies on the volume being read; the files not yet restored were left alone");
  }
  // The rows the run did not reach once the directory failed count as not
  // restored.
  int notTried = 0;
  if (window.Stopped()) {
    notTried = count - window.Finished();
    PrintError("cannot write into " + window.StopReason() + "; " + std::to_string(notTried + 1) +
               (notTried == 0 ? " file was" : " files were") + " not restored");
  }
  if (manifest != nullptr && std::fclose(manifest) != 0) {
    PrintError(*options->manifest + ": " + std::strerror(errno));
    return kFailed;
  }
  std::printf("restored %d of %d files", summary.written,
              summary.written + summary.failed + notTried + missing);
  if (summary.zeroFilled > 0) {
    std::printf(", %d with unreadable parts", summary.zeroFilled);
  }
  if (summary.overwritten > 0) {
    std::printf(", %d partly or wholly overwritten", summary.overwritten);
  }
  std::printf("\n");
  if (std::fflush(stdout) != 0) return kFailed;
  // A file whose clusters other files hold now is restored, but not as it was.
  return summary.failed > 0 || summary.zeroFilled > 0 || summary.overwritten > 0 || notTried > 0 ||
                 missing > 0 || scan.unreadableRecords > 0
             ? kFailed
             : 0;
}

}  // namespace tovrin::cli
