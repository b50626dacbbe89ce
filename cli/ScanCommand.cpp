// tovrin-cli scan VOLUME: one tab-separated line per deleted file on stdout
// (after a header line), the volume summary (in the locale's language) and
// the count on stderr. The
// rows are printed once the walk has ended: their state and path are known
// only then.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

#include <QDateTime>

#include "cli/Commands.h"
#include "ntfs/VolumeLabel.h"
#include "scan/HugePages.h"
#include "scan/RowTexts.h"
#include "scan/SavedScan.h"
#include "scan/ScanFlags.h"
#include "scan/VolumeSummary.h"
#include "scan/uScanThread.h"

namespace tovrin {

namespace {

// A terminal has no window: rows go to stdout when the walk has ended, the
// labels to stderr once the walk begins (a volume that cannot be walked gets
// its one error line alone), the progress bar to stderr when it is a
// terminal. The window's message boxes have no place here.
class TerminalScanWindow : public ScanWindow {
 public:
  // summary: the volume's summary lines, asked for when the walk begins.
  explicit TerminalScanWindow(std::function<std::vector<std::string>()> summary)
      : progressShown_(isatty(STDERR_FILENO) == 1), summary_(std::move(summary)) {}

  // The window's captions are its own words: the summary is composed in the
  // user's language instead.
  void SetCaption(ScanLabel, const QString&) override {}
  void SetDiskInfo(const TDISK_INFORMATION&, const VolumeSource&) override {}
  // The walk is about to begin: the summary, and the header of the rows.
  void ClearRows() override {
    for (const std::string& line : summary_()) Line(QString::fromStdString(line));
    std::fputs(
        "record\tlocation\tname\textension\tsize\tbytes\tcreated\tmodified\tpath\tstate\t"
        "clusters\tlost_clusters\tnow_in\tunreadable_clusters\n",
        stdout);
  }
  // The rows' own columns are written out at once (and the rows let go);
  // the details are added when the walk has ended.
  void AppendRows(std::vector<TResultRow>&& rows) override {
    Writer w(text_);
    for (const TResultRow& row : rows) {
      w.Reserve(64 + Room(row.caption) + Room(row.name) + Room(row.ext) + Room(row.size) +
                Room(row.created) + Room(row.modified));
      HeldRow held;
      held.record = row.record;
      w.Decimal(row.record);
      w.Put('\t');
      w.Field(row.caption);
      w.Put('\t');
      held.nameStart = w.Size();
      w.Field(row.name);
      held.nameEnd = w.Size();
      w.Put('\t');
      Repeated(w, row.ext, lastExt_);
      w.Put('\t');
      Repeated(w, row.size, lastSize_);
      w.Put('\t');
      if (row.bytes < 0) w.Put('-');
      w.Decimal(row.bytes < 0 ? 0 - static_cast<uint64_t>(row.bytes)
                              : static_cast<uint64_t>(row.bytes));
      w.Put('\t');
      Repeated(w, row.created, lastCreated_);
      w.Put('\t');
      Repeated(w, row.modified, lastModified_);
      held.end = w.Size();
      held_.push_back(held);
    }
  }
  // The walk has ended: every row, in walk order, with its details.
  void SetRowDetails(std::vector<TRowDetails>&& details) override {
    auto next = details.begin();
    QByteArray out;
    size_t start = 0;
    TResultRow row;  // the details, for the texts derived from them
    {
      Writer w(out);
      for (const HeldRow& held : held_) {
        // Both come in record order.
        while (next != details.end() && next->record < held.record) ++next;
        row.detailed = next != details.end() && next->record == held.record;
        if (row.detailed) ApplyDetails(row, *next);
        const QByteArray& folder = Converted(row.folder);
        const QByteArray& holder = Converted(row.nowIn);
        w.Reserve((held.end - start) + folder.size() + (held.nameEnd - held.nameStart) +
                  holder.size() + 80);
        w.Put(text_.data() + start, held.end - start);
        w.Put('\t');
        if (row.detailed) {
          if (!folder.isEmpty()) {
            w.Put(folder.constData(), static_cast<size_t>(folder.size()));
            w.Put('/');
          }
          w.Put(text_.data() + held.nameStart, held.nameEnd - held.nameStart);
        }
        w.Put('\t');
        w.Put(StateWord(StateOf(row)));
        w.Put('\t');
        w.Decimal(row.detailed ? row.clusters : 0);
        w.Put('\t');
        w.Decimal(row.detailed ? row.lostClusters : 0);
        w.Put('\t');
        if (row.detailed) w.Put(holder.constData(), static_cast<size_t>(holder.size()));
        w.Put('\t');
        w.Decimal(row.detailed ? row.unreadableClusters : 0);
        w.Put('\n');
        start = held.end;
        // Written a piece at a time into the same buffer: the whole list at
        // once would take as much fresh memory again as the rows.
        if (w.Size() >= kOutputPieceBytes) {
          w.Done();
          std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
          out.resize(0);
        }
      }
    }
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    printed_ = static_cast<int64_t>(held_.size());
    held_ = {};
    text_ = {};
    converted_.clear();
  }
  int64_t RowCount() override { return printed_ + static_cast<int64_t>(held_.size()); }
  void SetProgressRange(int64_t maximum) override {
    progressMax_ = maximum;
    // At most one row per record: a first huge page each for many.
    const uint64_t records = static_cast<uint64_t>(std::max<int64_t>(0, maximum));
    held_.reserve(FirstCapacity<HeldRow>(records));
    text_.reserve(FirstCapacity<char>(records * 128));
  }
  void SetProgressPosition(int64_t position) override {
    if (!progressShown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (position != progressMax_ && now - drawnAt_ < std::chrono::milliseconds(100)) return;
    drawnAt_ = now;
    const int percent = progressMax_ > 0 ? static_cast<int>(position * 100 / progressMax_) : 100;
    // "N / M records"
    std::fprintf(stderr, chinese_ ? "\r%lld / %lld 条记录 (%d%%)" : "\r%lld / %lld records (%d%%)",
                 static_cast<long long>(position), static_cast<long long>(progressMax_), percent);
    progressLine_ = true;
  }
  void SetScanButtonCaption(const QString&) override {}
  void SetButtonEnabled(ScanButton, bool) override {}
  void ShowMessage(const QString&) override {}
  void WarnShortImage(int64_t missingBytes) override {
    Line(QString::fromStdString("tovrin-cli: warning: " + cli::ShortImageText(missingBytes)));
  }

  // A line on stderr, after the rows written so far.
  void Line(const QString& text) {
    std::fflush(stdout);
    if (progressLine_) std::fputc('\n', stderr);
    progressLine_ = false;
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
  }

 private:
  static constexpr size_t kOutputPieceBytes = size_t{1} << 20;

  // A row's line so far, in text_ after the previous one's end.
  struct HeldRow {
    uint64_t record;
    size_t nameStart, nameEnd;  // its name, escaped, for the path
    size_t end;
  };

  // Writes into a byte array through a pointer: rows by the hundred thousand
  // cost no per-byte checks. Reserve() room for what follows first.
  template <class Buffer>
  class Writer {
   public:
    explicit Writer(Buffer& out) : out_(out) {}
    ~Writer() { Done(); }
    void Reserve(size_t bytes) {
      const size_t need = Size() + bytes;
      if (at_ != nullptr && need <= end_) return;
      Done();
      const size_t capacity = static_cast<size_t>(out_.capacity());
      if (capacity < need) out_.reserve(static_cast<Index>(std::max(need, 2 * capacity)));
      base_ = static_cast<size_t>(out_.size());
      out_.resize(out_.capacity());
      begin_ = at_ = out_.data() + base_;
      end_ = static_cast<size_t>(out_.size());
    }
    void Put(char c) { *at_++ = c; }
    void Put(const char* text) {
      while (*text) *at_++ = *text++;
    }
    void Put(const char* data, size_t n) {
      std::memcpy(at_, data, n);
      at_ += n;
    }
    void Decimal(uint64_t value) {
      char digits[20];
      size_t n = 0;
      do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
      } while (value != 0);
      while (n > 0) *at_++ = digits[--n];
    }
    // UTF-8, unpaired surrogates as U+FFFD. Tabs and line ends would break
    // the line a name stands in, a NUL the programs that read it; a
    // backslash is doubled so that the escapes read back unambiguously.
    // Needs 3 bytes of room per code unit.
    void Field(QStringView text) {
      for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) {
          if (c == '\t' || c == '\n' || c == '\r' || c == '\\' || c == 0) {
            *at_++ = '\\';
            c = c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : c == 0 ? '0' : '\\';
          }
          *at_++ = static_cast<char>(c);
          continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
          c = QChar::surrogateToUcs4(static_cast<char16_t>(c), text[++i].unicode());
        } else if (QChar::isSurrogate(c)) {
          c = 0xFFFD;
        }
        if (c < 0x800) {
          *at_++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
          *at_++ = static_cast<char>(0xE0 | (c >> 12));
          *at_++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
          *at_++ = static_cast<char>(0xF0 | (c >> 18));
          *at_++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
          *at_++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *at_++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    // Bytes in the array, what is written included.
    size_t Size() const {
      return at_ == nullptr ? static_cast<size_t>(out_.size())
                            : base_ + static_cast<size_t>(at_ - begin_);
    }
    void Done() {
      if (at_ != nullptr)
        out_.resize(static_cast<Index>(base_ + static_cast<size_t>(at_ - begin_)));
      at_ = begin_ = nullptr;
    }

   private:
    using Index = decltype(std::declval<Buffer&>().size());
    Buffer& out_;
    char* begin_ = nullptr;
    char* at_ = nullptr;
    size_t end_ = 0;
    size_t base_ = 0;
  };

  static size_t Room(QStringView text) { return 3 * static_cast<size_t>(text.size()); }

  // A text the walk hands to the rows that repeat it as one shared string
  // (extensions, sizes, times), converted once while it repeats.
  struct SharedField {
    QString text;  // held: its data cannot be another text's while kept
    std::string bytes;
  };
  template <class Buffer>
  static void Repeated(Writer<Buffer>& w, const QString& text, SharedField& last) {
    if (text.constData() != last.text.constData() || text.size() != last.text.size()) {
      last.text = text;
      last.bytes.clear();
      Writer<std::string> field(last.bytes);
      field.Reserve(Room(text));
      field.Field(text);
    }
    w.Put(last.bytes.data(), last.bytes.size());
  }

  // A folder or holder path as a field, converted once: the rows of one
  // folder share one string.
  const QByteArray& Converted(const QString& text) {
    QByteArray& field = converted_[text.constData()];
    if (field.isEmpty() && !text.isEmpty()) {
      Writer w(field);
      w.Reserve(Room(text));
      w.Field(text);
    }
    return field;
  }

  bool progressShown_;
  bool chinese_ = cli::ChineseLocale();
  bool progressLine_ = false;
  int64_t progressMax_ = 0;
  // The rows' own columns, held until the walk ends.
  std::vector<char, HugePageAllocator<char>> text_;
  std::vector<HeldRow, HugePageAllocator<HeldRow>> held_;
  SharedField lastExt_, lastSize_, lastCreated_, lastModified_;
  std::unordered_map<const QChar*, QByteArray> converted_;
  int64_t printed_ = 0;
  std::function<std::vector<std::string>()> summary_;
  std::chrono::steady_clock::time_point drawnAt_{};
};

// Keeps a copy of the rows (with their details) for --save, and passes
// everything on to the terminal.
class KeepingScanWindow : public ScanWindow {
 public:
  explicit KeepingScanWindow(ScanWindow& inner) : inner_(inner) {}
  std::vector<TResultRow> rows;

  void SetCaption(ScanLabel label, const QString& text) override { inner_.SetCaption(label, text); }
  void SetDiskInfo(const TDISK_INFORMATION& g, const VolumeSource& v) override {
    inner_.SetDiskInfo(g, v);
  }
  void ClearRows() override {
    rows.clear();
    inner_.ClearRows();
  }
  void AppendRows(std::vector<TResultRow>&& more) override {
    rows.insert(rows.end(), more.begin(), more.end());
    inner_.AppendRows(std::move(more));
  }
  int64_t RowCount() override { return inner_.RowCount(); }
  void SetRowDetails(std::vector<TRowDetails>&& details) override {
    // Both in record order: the rows are never sorted here.
    auto next = details.begin();
    for (TResultRow& row : rows) {
      while (next != details.end() && next->record < row.record) ++next;
      if (next != details.end() && next->record == row.record) ApplyDetails(row, *next);
    }
    inner_.SetRowDetails(std::move(details));
  }
  void SetProgressRange(int64_t maximum) override { inner_.SetProgressRange(maximum); }
  void SetProgressPosition(int64_t position) override { inner_.SetProgressPosition(position); }
  void SetScanButtonCaption(const QString& text) override { inner_.SetScanButtonCaption(text); }
  void SetButtonEnabled(ScanButton button, bool enabled) override {
    inner_.SetButtonEnabled(button, enabled);
  }
  void ShowMessage(const QString& text) override { inner_.ShowMessage(text); }

 private:
  ScanWindow& inner_;
};

}  // namespace

}  // namespace tovrin

namespace tovrin::cli {

std::string ShortImageText(int64_t missingBytes) {
  return "the image is " + std::to_string(MissingMegabytes(missingBytes)) +
         " MB shorter than its volume: the files at the volume's end cannot be restored whole";
}

std::string UnreadableRecordsText(const ScanResult& result) {
  return std::to_string(result.unreadableRecords) +
         (result.unreadableRecords == 1 ? " MFT record" : " MFT records") +
         " could not be read (bytes " + LocationText(result.firstUnreadableByte) + " to " +
         LocationText(result.lastUnreadableByte) + "): the files in them are not listed";
}

int RunScan(Arguments args) {
  // --save FILE: the rows and the volume's identity go to a new file too.
  std::optional<std::string> save;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--save") {
      rest.push_back(args[i]);
    } else if (i + 1 == args.size()) {
      PrintError("--save needs a FILE");
      return kUsage;
    } else {
      save = args[++i];
    }
  }
  int exitCode = 0;
  const std::optional<VolumeSource> volume = TakeOnlyAVolume(
      rest, "usage: tovrin-cli scan VOLUME [--partition N] [--mapfile FILE] [--save FILE]",
      exitCode);
  if (!volume) return exitCode;
  // The folder of FILE is looked up once and held to the last byte written:
  // judged before the walk, not after it (a name taken, or a file that would
  // land on the volume being read), and the one written into.
  std::optional<HeldDirectory> saveDirectory;
  std::string saveName;
  if (save) {
    std::string folder;
    SplitFilePath(*save, folder, saveName);
    if (saveName.empty() || saveName == "." || saveName == "..") {
      PrintError(*save + ": names no file");
      return kFailed;
    }
    saveDirectory.emplace(folder, HeldDirectory::Missing::Fails);
    if (!saveDirectory->Complete()) {
      PrintError(*save + ": " + std::strerror(saveDirectory->Error()));
      return kFailed;
    }
    if (!CheckTarget(*volume, *saveDirectory, false)) return kFailed;
    struct stat existing {};
    if (fstatat(saveDirectory->Fd(), saveName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      PrintError(*save + ": exists already; choose another name");
      return kFailed;
    }
  }
  static char stdoutBuffer[1 << 16];
  std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
  StopScan = false;
  const TScanThread* walking = nullptr;
  TerminalScanWindow terminal([&] {
    VolumeFile file(*volume);
    const BootSector boot = file.IsOpen() ? ReadBootSector(file.Handle()) : BootSector{};
    std::vector<std::string> lines =
        VolumeSummaryLines(boot, file.IsOpen() ? VolumeLabelOf(file.Handle()) : std::string());
    // Shown as the 64-bit product, as the window shows it.
    const uint64_t mftBytes =
        static_cast<uint64_t>(walking->MFTDataSpan) * walking->diskInfo.BytesPerCluster;
    for (std::string& line :
         MftSummaryLines(static_cast<int64_t>(mftBytes), walking->MFTRecordCount))
      lines.push_back(std::move(line));
    return lines;
  });
  KeepingScanWindow keeping(terminal);
  ScanWindow& window = save ? static_cast<ScanWindow&>(keeping) : terminal;
  const QDateTime started = QDateTime::currentDateTimeUtc();
  TScanThread scan(*volume, window);
  walking = &scan;
  const ScanResult result = scan.Execute();
  std::fflush(stdout);
  if (result.outcome != ScanOutcome::Walked) {
    PrintError(result.detail);
    return kFailed;
  }
  // "Found N deleted files."
  terminal.Line((ChineseLocale() ? QStringLiteral("找到 %1 个已删除的文件")
                                 : QStringLiteral("found %1 deleted files"))
                    .arg(result.rowsReported));
  if (save) {
    SavedScan saved;
    SavedVolume scanned;
    scanned.source = *volume;
    scanned.identity = ReadVolumeIdentity(*volume).value_or(VolumeIdentity{});
    scanned.identity.geometry = scan.diskInfo;
    if (const std::optional<VolumeSummary> summary = ReadVolumeSummary(*volume))
      scanned.label = summary->label;
    saved.volumes.push_back(scanned);
    saved.scannedAt = started;
    saved.complete = !result.stopped;
    saved.rows = std::move(keeping.rows);
    std::string error;
    if (!WriteSavedScanAt(saveDirectory->Fd(), saveDirectory->Path(), saveName, saved, &error)) {
      PrintError(error);
      return kFailed;
    }
    // "Saved N rows to FILE."
    terminal.Line((ChineseLocale() ? QStringLiteral("已将 %1 行保存到 ")
                                   : QStringLiteral("saved %1 rows to "))
                      .arg(saved.rows.size()) +
                  QString::fromStdString(*save));
  }
  // A list that lacks the files of records it could not read is not whole.
  if (result.unreadableRecords > 0)
    terminal.Line(QString::fromStdString("tovrin-cli: " + UnreadableRecordsText(result)));
  if (const std::string found = FoundUnreadableText(volume->path, result); !found.empty())
    terminal.Line(QString::fromStdString("tovrin-cli: " + found));
  return std::fflush(stdout) == 0 && result.unreadableRecords == 0 ? 0 : kFailed;
}

}  // namespace tovrin::cli
