#include "scan/SavedScan.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "ntfs/BootSector.h"

namespace tovrin {

namespace {

constexpr char kHeader[] = "SQLite format 3";  // and its terminating zero: 16 bytes
constexpr size_t kApplicationIdAt = 68;        // big-endian, in the database header
// Stored under the meta key "format", and required to match on read.
constexpr char kFormat[] = "tovrin-scan";

// Qt loads its SQL drivers as plugins, which needs an application object:
// tovrin-cli has none of its own.
void EnsureApplication() {
  // Reuses an existing application object, such as the GUI's.
  if (QCoreApplication::instance()) return;
  // QCoreApplication keeps references to argc and argv, so both must outlive it. That is why they
  // are static, like the object itself, which is never deleted.
  static int argc = 1;
  static char name[] = "tovrin";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = new QCoreApplication(argc, argv);
  (void)application;
}

// One connection of its own, closed and forgotten when it goes.
class Connection {
 public:
  // Each instance registers under its own name from an atomic counter, so two live connections
  // never share one entry in Qt's connection registry. isValid is false when the SQLite driver
  // plugin cannot be loaded.
  Connection(const QString& file, bool readOnly) {
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("tovrin-scan-%1").arg(counter++);
    EnsureApplication();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db.setDatabaseName(file);
    if (readOnly) db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.isValid()) {
      error_ = "the SQLite driver of Qt (libqt6sql6-sqlite) is not installed";
    } else if (!db.open()) {
      error_ = db.lastError().text().toStdString();
    }
  }
  ~Connection() {
    {
      QSqlDatabase db = QSqlDatabase::database(name_, false);
      if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(name_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // The false keeps Qt from opening the connection again.
  QSqlDatabase Db() const { return QSqlDatabase::database(name_, false); }

 private:
  QString name_;
  std::string error_;
};

bool Exec(QSqlQuery& query, const QString& statement, std::string* error) {
  if (query.exec(statement)) return true;
  if (error) *error = query.lastError().text().toStdString();
  return false;
}

QVariant Int(int64_t value) { return QVariant(static_cast<qlonglong>(value)); }
// A time of 0, or one too large for SQLite's signed integer, is stored as a typed NULL. IntAt
// reads it back as 0.
QVariant NullableTime(uint64_t time) {
  return time == 0 || time > static_cast<uint64_t>(INT64_MAX)
             ? QVariant(QMetaType::fromType<qlonglong>())
             : Int(static_cast<int64_t>(time));
}

const char* SourceName(RowSource source) {
  switch (source) {
    case RowSource::Mft:
      return "mft";
    case RowSource::Sweep:
      return "sweep";
    case RowSource::Carved:
      return "carved";
  }
  return "mft";
}

// An empty source, as from a file without the column, counts as the MFT. An unknown name makes
// ReadSavedScan reject the row as damaged.
std::optional<RowSource> SourceOf(const QString& name) {
  if (name.isEmpty() || name == QLatin1String("mft")) return RowSource::Mft;
  if (name == QLatin1String("sweep")) return RowSource::Sweep;
  if (name == QLatin1String("carved")) return RowSource::Carved;
  return std::nullopt;
}

std::string SystemError(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// The directory and last name of a path, as bytes.
void SplitPath(const std::string& path, std::string& directory, std::string& name) {
  const size_t slash = path.rfind('/');
  directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

int RenameNoReplace(int directory, const char* from, const char* to) {
  // With RENAME_NOREPLACE, an existing target makes the call fail with EEXIST. When the call or
  // its flag is not supported, a hard link gives the same no-replace result, also failing with
  // EEXIST, and the temporary name is then removed. Other failures return -1 with errno left for
  // the caller's message.
  if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (linkat(directory, from, directory, to, 0) != 0) return -1;
  unlinkat(directory, from, 0);
  return 0;
}

// A path SQLite can open for a file given by a descriptor (and, for a
// directory, a name in it): names that are not UTF-8 stay the file they are.
// Without /proc, the path it was opened by.
QString DescriptorPath(int fd, const std::string& pathOfFd, const std::string& name = {}) {
  // Checked once per process. A /proc/self/fd path reaches the opened file itself even after its
  // path has been renamed or replaced.
  static const bool proc = access("/proc/self/fd", X_OK) == 0;
  if (!proc) {
    return QFile::decodeName(
        QByteArray::fromStdString(name.empty() ? pathOfFd : pathOfFd + "/" + name));
  }
  QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
  // Latin-1 maps each byte to one character. The only name passed here is the ASCII temporary
  // name, which it keeps unchanged.
  if (!name.empty()) path += u'/' + QString::fromLatin1(name.c_str());
  return path;
}

bool WriteTables(QSqlDatabase db, const SavedScan& scan, std::string* error,
                 const std::function<void(size_t)>& progress) {
  QSqlQuery q(db);
  // The encoding first: names keep every UTF-16 code unit, unpaired
  // surrogates included.
  for (const QString& statement :
       {QStringLiteral("PRAGMA encoding = 'UTF-16le'"),
        QStringLiteral("PRAGMA application_id = %1").arg(kSavedScanApplicationId),
        QStringLiteral("PRAGMA user_version = %1").arg(kSavedScanVersion),
        QStringLiteral("PRAGMA journal_mode = OFF"), QStringLiteral("PRAGMA synchronous = OFF"),
        QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)"),
        QStringLiteral("CREATE TABLE volumes(id INTEGER PRIMARY KEY, path BLOB NOT NULL, "
                       "offset INTEGER, length INTEGER, partition INTEGER, serial TEXT, "
                       "bytes_per_sector INTEGER, sectors_per_cluster INTEGER, "
                       "bytes_per_cluster INTEGER, bytes_per_record INTEGER, "
                       "size_bytes INTEGER, label TEXT)"),
        QStringLiteral("CREATE TABLE rows(id INTEGER PRIMARY KEY, volume INTEGER NOT NULL, "
                       "source TEXT NOT NULL, record INTEGER, location INTEGER, name TEXT, "
                       "ext TEXT, size_text TEXT, bytes INTEGER, created TEXT, modified TEXT, "
                       "created_time INTEGER, modified_time INTEGER, detailed INTEGER, "
                       "clusters INTEGER, lost_clusters INTEGER, folder TEXT, now_in TEXT, "
                       "unreadable_clusters INTEGER, unreadable_past_end INTEGER)"),
        QStringLiteral("CREATE TABLE extents(row INTEGER NOT NULL, seq INTEGER NOT NULL, "
                       "offset INTEGER NOT NULL, length INTEGER NOT NULL, "
                       "PRIMARY KEY(row, seq))")}) {
    if (!Exec(q, statement, error)) return false;
  }
  // All inserts share one transaction. An early return leaves it uncommitted, and the caller then
  // removes the temporary file.
  if (!db.transaction()) {
    if (error) *error = db.lastError().text().toStdString();
    return false;
  }

  q.prepare(QStringLiteral("INSERT INTO meta VALUES(?, ?)"));
  const std::pair<const char*, QString> meta[] = {
      {"format", QString::fromLatin1(kFormat)},
      {"min_reader_version", QString::number(1)},
      {"program_version", scan.programVersion},
      {"scanned_at", scan.scannedAt.toUTC().toString(Qt::ISODateWithMs)},
      {"walk", scan.complete ? QStringLiteral("complete") : QStringLiteral("stopped")},
  };
  for (const auto& [key, value] : meta) {
    q.bindValue(0, QString::fromLatin1(key));
    q.bindValue(1, value);
    if (!q.exec()) {
      if (error) *error = q.lastError().text().toStdString();
      return false;
    }
  }

  q.prepare(QStringLiteral("INSERT INTO volumes VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  // Volume ids start at 1 from the vector index, which is why rows store origin.volume + 1. The
  // serial is written as text by HexText and read back in base 16.
  for (size_t i = 0; i < scan.volumes.size(); ++i) {
    const SavedVolume& v = scan.volumes[i];
    const TDISK_INFORMATION& g = v.identity.geometry;
    const QVariant values[] = {Int(static_cast<int64_t>(i) + 1),
                               QByteArray::fromStdString(v.source.path),
                               Int(v.source.offset),
                               Int(v.source.length),
                               Int(v.source.partition),
                               QString::fromStdString(HexText(v.identity.serial, 16)),
                               Int(g.BytesPerSector),
                               Int(g.SectorsPerCluster),
                               Int(g.BytesPerCluster),
                               Int(g.BytesPerFileRecord),
                               Int(v.identity.bytes),
                               v.label};
    for (int k = 0; k < static_cast<int>(std::size(values)); ++k) q.bindValue(k, values[k]);
    if (!q.exec()) {
      if (error) *error = q.lastError().text().toStdString();
      return false;
    }
  }

  QSqlQuery extents(db);
  extents.prepare(QStringLiteral("INSERT INTO extents VALUES(?, ?, ?, ?)"));
  q.prepare(QStringLiteral(
      "INSERT INTO rows VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  // When there is not exactly one origin per row, every row is saved with the default origin and
  // no extents.
  const bool withOrigins = scan.origins.size() == scan.rows.size();
  const QVariant noInt(QMetaType::fromType<qlonglong>());
  for (size_t i = 0; i < scan.rows.size(); ++i) {
    const TResultRow& row = scan.rows[i];
    static const RowOrigin kFromTheMft;
    const RowOrigin& origin = withOrigins ? scan.origins[i] : kFromTheMft;
    // The caption is stored as a number, or NULL when ParseLocationText gives none. The reader
    // rebuilds the caption with LocationText and leaves it empty for NULL.
    const std::optional<int64_t> location = ParseLocationText(row.caption.toStdString());
    const int64_t id = static_cast<int64_t>(i) + 1;
    q.bindValue(0, Int(id));
    q.bindValue(1, Int(origin.volume + 1));
    q.bindValue(2, QString::fromLatin1(SourceName(origin.source)));
    q.bindValue(3, Int(static_cast<int64_t>(row.record)));
    q.bindValue(4, location ? Int(*location) : noInt);
    q.bindValue(5, row.name);
    q.bindValue(6, row.ext);
    q.bindValue(7, row.size);
    q.bindValue(8, Int(row.bytes));
    q.bindValue(9, row.created);
    q.bindValue(10, row.modified);
    q.bindValue(11, NullableTime(row.createdTime));
    q.bindValue(12, NullableTime(row.modifiedTime));
    q.bindValue(13, Int(row.detailed ? 1 : 0));
    q.bindValue(14, Int(static_cast<int64_t>(row.clusters)));
    q.bindValue(15, Int(static_cast<int64_t>(row.lostClusters)));
    q.bindValue(16, row.folder);
    q.bindValue(17, row.nowIn);
    q.bindValue(18, Int(static_cast<int64_t>(row.unreadableClusters)));
    q.bindValue(19, Int(row.unreadablePastEnd ? 1 : 0));
    if (!q.exec()) {
      if (error) *error = q.lastError().text().toStdString();
      return false;
    }
    // seq keeps each row's extent order, which the reader restores with ORDER BY row, seq.
    for (size_t k = 0; k < origin.extents.size(); ++k) {
      extents.bindValue(0, Int(id));
      extents.bindValue(1, Int(static_cast<int64_t>(k)));
      extents.bindValue(2, Int(origin.extents[k].offset));
      extents.bindValue(3, Int(origin.extents[k].length));
      if (!extents.exec()) {
        if (error) *error = extents.lastError().text().toStdString();
        return false;
      }
    }
    // Progress is reported every 4096 rows, then once more with the total after the commit
    // succeeds.
    if (progress && (i + 1) % 4096 == 0) progress(i + 1);
  }
  if (!db.commit()) {
    if (error) *error = db.lastError().text().toStdString();
    return false;
  }
  if (progress) progress(scan.rows.size());
  return true;
}

// A column's index in a query's record by name; -1 when the file has none.
struct Columns {
  explicit Columns(const QSqlRecord& record) : record_(record) {}
  int operator[](const char* name) const { return record_.indexOf(QString::fromLatin1(name)); }
  QSqlRecord record_;
};

// A missing column, a NULL, or a value that is not a number gives `otherwise`. For example, a NULL
// location gives -1 and then no caption.
int64_t IntAt(const QSqlQuery& q, int column, int64_t otherwise = 0) {
  if (column < 0) return otherwise;
  const QVariant v = q.value(column);
  bool ok = false;
  const qlonglong n = v.toLongLong(&ok);
  return v.isNull() || !ok ? otherwise : n;
}

QString TextAt(const QSqlQuery& q, int column) {
  return column < 0 ? QString() : q.value(column).toString();
}

// Rows of one folder (and of one extension, size text, holder) share one
// string, as after a scan.
class Interned {
 public:
  QString operator()(const QString& text) {
    if (text.isEmpty()) return {};
    auto found = set_.constFind(text);
    if (found != set_.constEnd()) return *found;
    set_.insert(text);
    return text;
  }

 private:
  QSet<QString> set_;
};

}  // namespace

// The open error is reported even when the open succeeds. The result is nullopt when the volume
// cannot be opened, its boot sector is not NTFS, or no geometry can be derived from it.
std::optional<VolumeIdentity> ReadVolumeIdentity(const VolumeSource& volume, int* openError) {
  VolumeFile file(volume);
  if (openError) *openError = file.Error();
  if (!file.IsOpen()) return std::nullopt;
  const BootSector boot = ReadBootSector(file.Handle());
  if (!IsNtfsBootSector(boot)) return std::nullopt;
  const std::optional<TDISK_INFORMATION> geometry = DeriveGeometry(boot);
  if (!geometry) return std::nullopt;
  return VolumeIdentity{VolumeSerialOf(boot), *geometry, VolumeByteSize(file.Handle())};
}

VolumeCheck CheckSameVolume(const VolumeSource& volume, const VolumeIdentity& expected) {
  VolumeCheck check;
  check.found = ReadVolumeIdentity(volume, &check.openError);
  // Checked in this order: open error, NTFS, serial, geometry. Only the serial and geometry decide
  // a match; the byte size stays in found for the caller. When everything agrees, match keeps the
  // value VolumeCheck gives it.
  if (check.openError != 0) {
    check.match = VolumeMatch::CannotOpen;
  } else if (!check.found) {
    check.match = VolumeMatch::NotNtfs;
  } else if (check.found->serial != expected.serial) {
    check.match = VolumeMatch::OtherSerial;
  } else if (check.found->geometry != expected.geometry) {
    check.match = VolumeMatch::OtherGeometry;
  }
  return check;
}

std::string VolumeCheckText(const VolumeCheck& check, const VolumeIdentity& expected) {
  switch (check.match) {
    case VolumeMatch::Same:
      return {};
    case VolumeMatch::CannotOpen:
      return "the volume cannot be opened: " + OpenVolumeErrorText(check.openError);
    case VolumeMatch::NotNtfs:
      return "the volume holds no NTFS volume now";
    case VolumeMatch::OtherSerial:
      return "another volume: its serial is " + SerialText(check.found->serial) + ", the scan's " +
             SerialText(expected.serial);
    case VolumeMatch::OtherGeometry: {
      const auto text = [](const TDISK_INFORMATION& g) {
        return std::to_string(g.BytesPerSector) + "-byte sectors, " +
               std::to_string(g.BytesPerCluster) + "-byte clusters, " +
               std::to_string(g.BytesPerFileRecord) + "-byte records";
      };
      return "the volume's geometry is " + text(check.found->geometry) + ", the scan's " +
             text(expected.geometry);
    }
  }
  return {};
}

std::vector<TResultRow> TakeRowsOfScannedVolume(SavedScan& scan, size_t* leftOut) {
  *leftOut = 0;
  // Without origins (ReadSavedScan clears them when all are default), every row belongs to the
  // scanned volume and all are moved out. leftOut must not be null.
  if (scan.origins.size() != scan.rows.size()) return std::move(scan.rows);
  std::vector<TResultRow> rows;
  rows.reserve(scan.rows.size());
  for (size_t i = 0; i < scan.rows.size(); ++i) {
    const RowOrigin& origin = scan.origins[i];
    // Only rows from the first volume's MFT are taken. Every other row is counted in *leftOut.
    if (origin.volume == 0 && origin.source == RowSource::Mft) {
      rows.push_back(std::move(scan.rows[i]));
    } else {
      ++*leftOut;
    }
  }
  scan.rows.clear();
  return rows;
}

bool LooksLikeSavedScan(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO or device. A file shorter than 72 bytes fails
  // the read-length check.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  uint8_t header[kApplicationIdAt + 4] = {};
  const ssize_t got = pread(fd, header, sizeof header, 0);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof header)) return false;
  if (std::memcmp(header, kHeader, sizeof kHeader) != 0) return false;
  // The application id is the big-endian 32-bit value at bytes 68 to 71.
  const uint32_t id = (uint32_t{header[kApplicationIdAt]} << 24) |
                      (uint32_t{header[kApplicationIdAt + 1]} << 16) |
                      (uint32_t{header[kApplicationIdAt + 2]} << 8) | header[kApplicationIdAt + 3];
  return id == kSavedScanApplicationId;
}

bool WriteSavedScan(const std::string& path, const SavedScan& scan, std::string* error,
                    const std::function<void(size_t)>& progress) {
  std::string directoryPath, name;
  SplitPath(path, directoryPath, name);
  // Every later step works relative to this descriptor, so the directory that gets checked is the
  // same one that gets written.
  const int directory = open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    if (error) *error = SystemError(directoryPath.c_str(), errno);
    return false;
  }
  const bool ok = WriteSavedScanAt(directory, directoryPath, name, scan, error, progress);
  close(directory);
  return ok;
}

bool WriteSavedScanAt(int directory, const std::string& directoryPath, const std::string& name,
                      const SavedScan& scan, std::string* error,
                      const std::function<void(size_t)>& progress) {
  const std::string path = directoryPath == "/"    ? "/" + name
                           : directoryPath.empty() ? name
                                                   : directoryPath + "/" + name;
  // A name must be a single path component, because all later calls use it relative to the
  // directory.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    if (error) *error = path + ": names no file";
    return false;
  }
  // AT_SYMLINK_NOFOLLOW makes even a dangling symlink count as existing. This only gives an early
  // message: the no-replace rename is what finally refuses an existing target.
  if (faccessat(directory, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
    if (error) *error = path + ": exists already; choose another name";
    return false;
  }
  // Written under a name of its own beside the target, named only once whole.
  std::random_device random;
  // O_EXCL makes a name collision fail rather than reuse a file, and there is no retry.
  const std::string temporary = ".tovrin-scan-" + std::to_string(random()) + ".tmp";
  const int created = openat(directory, temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (created < 0) {
    if (error) *error = SystemError(directoryPath.c_str(), errno);
    return false;
  }
  // The descriptor only claims the name, because SQLite opens the file by its path.
  close(created);
  bool ok;
  {
    // The Connection closes at the end of this scope, so the database is closed before the fsync
    // and the rename.
    Connection connection(DescriptorPath(directory, directoryPath, temporary), false);
    ok = connection.Ok();
    if (!ok && error) *error = connection.Error();
    if (ok) ok = WriteTables(connection.Db(), scan, error, progress);
  }
  if (ok) {
    const int file = openat(directory, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ok = file >= 0 && fsync(file) == 0;
    if (!ok && error) *error = SystemError(temporary.c_str(), errno);
    if (file >= 0) close(file);
  }
  if (ok && RenameNoReplace(directory, temporary.c_str(), name.c_str()) != 0) {
    ok = false;
    if (error) {
      *error = errno == EEXIST ? path + ": exists already; choose another name"
                               : SystemError(path.c_str(), errno);
    }
  }
  // On any failure the temporary file is removed. On success the directory is synced so the new
  // name is on disk.
  if (!ok) unlinkat(directory, temporary.c_str(), 0);
  if (ok) fsync(directory);
  return ok;
}

std::optional<SavedScan> ReadSavedScan(const std::string& path, std::string* error) {
  const auto fail = [error](std::string why) -> std::optional<SavedScan> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  // Held open while it is read: the name may change, the file does not.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(SystemError(path.c_str(), errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // Both the header check and SQLite read through this descriptor's path, so they read the same
  // file even if the path is replaced meanwhile.
  if (!LooksLikeSavedScan(QFile::encodeName(DescriptorPath(fd, path)).toStdString()))
    return fail(path + ": not a saved scan of Tovrin");

  Connection connection(DescriptorPath(fd, path), true);
  if (!connection.Ok()) return fail(path + ": " + connection.Error());
  QSqlDatabase db = connection.Db();
  QSqlQuery q(db);
  q.setForwardOnly(true);
  std::string why;
  if (!Exec(q, QStringLiteral("PRAGMA user_version"), &why) || !q.next())
    return fail(path + ": damaged: " + why);
  // A fresh SQLite file has user version 0. The writer sets kSavedScanVersion.
  if (q.value(0).toInt() < 1) return fail(path + ": not a saved scan of Tovrin");

  SavedScan scan;
  QHash<QString, QString> meta;
  if (!Exec(q, QStringLiteral("SELECT key, value FROM meta"), &why))
    return fail(path + ": damaged: " + why);
  while (q.next()) meta.insert(q.value(0).toString(), q.value(1).toString());
  if (meta.value(QStringLiteral("format")) != QLatin1String(kFormat))
    return fail(path + ": not a saved scan of Tovrin");
  // The oldest reader that may read it: a later format that an older reader
  // would misread raises it.
  bool numbered = false;
  // A file without the key is taken as needing version 1.
  const int needs =
      meta.value(QStringLiteral("min_reader_version"), QStringLiteral("1")).toInt(&numbered);
  if (!numbered || needs < 1) return fail(path + ": damaged: no format version it needs");
  if (needs > kSavedScanVersion) {
    return fail(path + ": saved by a newer Tovrin (format " + std::to_string(needs) +
                "); this one reads format " + std::to_string(kSavedScanVersion));
  }
  scan.programVersion = meta.value(QStringLiteral("program_version"));
  scan.scannedAt =
      QDateTime::fromString(meta.value(QStringLiteral("scanned_at")), Qt::ISODateWithMs);
  // Any value other than "stopped", including a missing key, counts as a complete walk.
  scan.complete = meta.value(QStringLiteral("walk")) != QLatin1String("stopped");

  // Volumes, by their id.
  QHash<qlonglong, int> volumeIndex;
  if (!Exec(q, QStringLiteral("SELECT * FROM volumes ORDER BY id"), &why))
    return fail(path + ": damaged: " + why);
  {
    const Columns c(q.record());
    while (q.next()) {
      SavedVolume v;
      // The path is stored as a BLOB and read back as raw bytes, so a name that is not UTF-8
      // survives the round trip.
      v.source.path = q.value(c["path"]).toByteArray().toStdString();
      v.source.offset = IntAt(q, c["offset"]);
      // A missing length or size reads as -1, and a missing offset or partition reads as 0.
      v.source.length = IntAt(q, c["length"], -1);
      v.source.partition = static_cast<int>(IntAt(q, c["partition"]));
      bool ok = false;
      v.identity.serial = TextAt(q, c["serial"]).toULongLong(&ok, 16);
      const auto field = [&](const char* name) {
        // Each field is clamped to the range of uint32_t. The braces below fill TDISK_INFORMATION
        // by member order, not by name.
        return static_cast<uint32_t>(std::clamp<int64_t>(IntAt(q, c[name]), 0, UINT32_MAX));
      };
      v.identity.geometry = {field("bytes_per_record"), field("bytes_per_cluster"),
                             field("bytes_per_sector"), field("sectors_per_cluster")};
      v.identity.bytes = IntAt(q, c["size_bytes"], -1);
      v.label = TextAt(q, c["label"]);
      if (v.source.path.empty()) return fail(path + ": damaged: a volume without a path");
      // Maps the saved id to the vector index. A repeated id keeps the later volume, because
      // QHash::insert replaces.
      volumeIndex.insert(IntAt(q, c["id"]), static_cast<int>(scan.volumes.size()));
      scan.volumes.push_back(std::move(v));
    }
  }
  if (scan.volumes.empty()) return fail(path + ": damaged: it names no volume");

  if (!Exec(q, QStringLiteral("SELECT * FROM rows ORDER BY id"), &why))
    return fail(path + ": damaged: " + why);
  std::vector<int64_t> ids;
  bool anyOrigin = false;
  {
    const Columns c(q.record());
    const int id = c["id"], volume = c["volume"], source = c["source"], record = c["record"],
              location = c["location"], name = c["name"], ext = c["ext"], size = c["size_text"],
              bytes = c["bytes"], created = c["created"], modified = c["modified"],
              createdTime = c["created_time"], modifiedTime = c["modified_time"],
              detailed = c["detailed"], clusters = c["clusters"], lost = c["lost_clusters"],
              folder = c["folder"], nowIn = c["now_in"], unreadable = c["unreadable_clusters"],
              pastEnd = c["unreadable_past_end"];
    Interned intern;
    while (q.next()) {
      TResultRow row;
      const int64_t at = IntAt(q, location, -1);
      if (at >= 0) row.caption = QString::fromStdString(LocationText(at));
      row.name = TextAt(q, name);
      row.ext = intern(TextAt(q, ext));
      row.size = intern(TextAt(q, size));
      row.created = TextAt(q, created);
      row.modified = TextAt(q, modified);
      // Negative stored values become 0 before the cast to unsigned.
      row.record = static_cast<uint64_t>(std::max<int64_t>(IntAt(q, record), 0));
      row.bytes = IntAt(q, bytes);
      row.createdTime = static_cast<uint64_t>(std::max<int64_t>(IntAt(q, createdTime), 0));
      row.modifiedTime = static_cast<uint64_t>(std::max<int64_t>(IntAt(q, modifiedTime), 0));
      row.detailed = IntAt(q, detailed) != 0;
      row.clusters = static_cast<uint64_t>(std::max<int64_t>(IntAt(q, clusters), 0));
      row.lostClusters = static_cast<uint64_t>(std::max<int64_t>(IntAt(q, lost), 0));
      row.folder = intern(TextAt(q, folder));
      row.nowIn = intern(TextAt(q, nowIn));
      row.unreadableClusters = static_cast<uint64_t>(std::max<int64_t>(IntAt(q, unreadable), 0));
      row.unreadablePastEnd = IntAt(q, pastEnd) != 0;

      RowOrigin origin;
      const std::optional<RowSource> kind = SourceOf(TextAt(q, source));
      // A file without a volume column puts every row on id 1.
      const auto v = volumeIndex.constFind(IntAt(q, volume, 1));
      if (!kind || v == volumeIndex.constEnd())
        return fail(path + ": damaged: a row of an unknown source or volume");
      origin.source = *kind;
      origin.volume = *v;
      // Any non-default origin means the origins must be kept.
      if (origin != RowOrigin{}) anyOrigin = true;
      ids.push_back(IntAt(q, id));
      scan.rows.push_back(std::move(row));
      scan.origins.push_back(std::move(origin));
    }
  }

  // Extents, by the id of their row (rows came in id order).
  if (Exec(q, QStringLiteral("SELECT row, offset, length FROM extents ORDER BY row, seq"),
           nullptr)) {
    while (q.next()) {
      const auto at = std::lower_bound(ids.begin(), ids.end(), IntAt(q, 0));
      if (at == ids.end() || *at != IntAt(q, 0)) continue;
      scan.origins[static_cast<size_t>(at - ids.begin())].extents.push_back(
          {IntAt(q, 1), IntAt(q, 2)});
      anyOrigin = true;
    }
  }
  // When nothing is set, origins come back empty, as for a scan saved without them.
  // TakeRowsOfScannedVolume then takes every row.
  if (!anyOrigin) scan.origins.clear();
  return scan;
}

}  // namespace tovrin
