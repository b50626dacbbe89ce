/*
 * Finds the gzipped fixture and corpus images and unpacks each into the test cache directory at
 * most once. It also reads the tab-separated truth tables and computes the SHA-256 digests that
 * tests compare against. FixtureImage and CorpusImage both go through Unpacked, which returns an
 * unpacked copy that already exists and otherwise calls GunzipFile; an empty path means the
 * gzipped source is absent or unpacking failed. GunzipFile writes under a name private to the
 * process and renames it, so test processes running at the same time can share one cache.
 * GeometryOf reads an image's boot sector through the ntfs code.
 */
#include "tests/support/Fixtures.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ntfs/BootSector.h"
#include "ntfs/Volume.h"

namespace tovrin::test {

namespace {

// Any successful stat counts, whatever kind of entry the path names; a stat failure for any reason
// reads as absent.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Loops because write may store fewer bytes than asked. A zero or negative return ends the loop
// with false instead of spinning.
bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    const ssize_t wrote = ::write(fd, data, count);
    if (wrote <= 0) return false;
    data += wrote;
    count -= static_cast<size_t>(wrote);
  }
  return true;
}

// An existing target is returned as it is; only GunzipFile's rename ever puts a file at that name.
// The mkdir result is ignored: a cache directory that already exists is fine, and any other
// failure shows up when GunzipFile cannot open its part file.
std::string Unpacked(const std::string& gzPath, const std::string& target) {
  if (Exists(target)) return target;
  if (!Exists(gzPath)) return {};
  ::mkdir(TOVRIN_TEST_CACHE_DIR, 0755);
  return GunzipFile(gzPath, target) ? target : std::string();
}

// Two lowercase hex digits per byte, high nibble first, so a 32-byte digest gives 64 characters;
// the byte 0xA5 gives "a5".
std::string DigestText(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return text;
}

}  // namespace

std::string FixturesDir() { return TOVRIN_FIXTURES_DIR; }
std::string CorpusDir() { return TOVRIN_CORPUS_DIR; }

std::string FixtureImage(const std::string& name) {
  return Unpacked(FixturesDir() + "/" + name + ".img.gz",
                  std::string(TOVRIN_TEST_CACHE_DIR) + "/" + name + ".img");
}

std::string FixtureTruthPath(const std::string& name) {
  return FixturesDir() + "/" + name + ".truth.tsv";
}

// Drops a trailing ".gz" for the cached name, so "win10-deleted.img.gz" unpacks to
// "win10-deleted.img". The size check keeps a name that is exactly ".gz" whole.
std::string CorpusImage(const std::string& gzName) {
  std::string base = gzName;
  if (base.size() > 3 && base.ends_with(".gz")) base.resize(base.size() - 3);
  return Unpacked(CorpusDir() + "/" + gzName, std::string(TOVRIN_TEST_CACHE_DIR) + "/" + base);
}

bool GunzipFile(const std::string& gzPath, const std::string& target) {
  gzFile in = gzopen(gzPath.c_str(), "rb");
  if (in == nullptr) return false;
  gzbuffer(in, 1 << 17);
  // Each test process may get here at once: unpack under a private name and
  // rename, so a reader never sees a half-written image.
  const std::string part = target + ".part." + std::to_string(::getpid());
  // O_TRUNC clears a part file left by an earlier process that had the same pid.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  std::vector<char> block(1 << 16);
  int64_t total = 0;
  while (ok) {
    const int got = gzread(in, block.data(), static_cast<unsigned>(block.size()));
    // A negative count is a zlib error and fails the unpack; zero is the end of the data.
    if (got < 0) ok = false;
    if (got <= 0) break;
    const bool zero = std::all_of(block.begin(), block.begin() + got, [](char c) { return !c; });
    // An all-zero block is skipped with lseek instead of written, which leaves a hole so large
    // sparse disk images take little space.
    ok = zero ? ::lseek(fd, got, SEEK_CUR) >= 0 : WriteAll(fd, block.data(), got);
    // total counts skipped bytes as well, because the ftruncate below needs the full length.
    total += got;
  }
  gzclose(in);
  if (fd >= 0) {
    // Needed when the image ends in zero blocks: seeking past the end does not extend the file, so
    // without this a trailing run of zeros would be missing.
    ok = ok && ::ftruncate(fd, total) == 0;
    // close runs even when ok is already false, so the descriptor is always released; a failed
    // close also fails the unpack.
    ok = ::close(fd) == 0 && ok;
  }
  if (ok) ok = ::rename(part.c_str(), target.c_str()) == 0;
  // On any failure the part file is removed and nothing is renamed, so only complete images ever
  // appear at target.
  if (!ok) ::unlink(part.c_str());
  return ok;
}

// The seek decompresses everything from the start up to offset, so the cost grows with offset but
// nothing goes to disk. A seek that lands elsewhere, or a short read, gives an empty vector rather
// than a partial one.
std::vector<uint8_t> GunzipRange(const std::string& gzPath, int64_t offset, size_t count) {
  gzFile in = gzopen(gzPath.c_str(), "rb");
  if (in == nullptr) return {};
  gzbuffer(in, 1 << 17);
  std::vector<uint8_t> bytes(count);
  const bool ok = gzseek(in, offset, SEEK_SET) == offset &&
                  gzread(in, bytes.data(), static_cast<unsigned>(count)) == static_cast<int>(count);
  gzclose(in);
  return ok ? bytes : std::vector<uint8_t>();
}

std::vector<TruthRow> ReadTruthTable(const std::string& path) {
  std::ifstream in(path);
  std::vector<TruthRow> rows;
  std::string line;
  if (!std::getline(in, line)) return rows;
  auto split = [](const std::string& text) {
    std::vector<std::string> fields;
    std::stringstream fieldsIn(text);
    for (std::string field; std::getline(fieldsIn, field, '\t');) fields.push_back(field);
    return fields;
  };
  const std::vector<std::string> header = split(line);
  // Only the header's field count matters. Eleven fields marks a table with the path and reuse
  // columns, and six the plain kind; with any other count, every row is skipped below.
  const bool content = header.size() == 11;
  while (std::getline(in, line)) {
    // Blank lines are skipped, and so are rows whose field count differs from the header's.
    // getline drops a trailing empty field, so "a\tb\t" splits into two fields.
    if (line.empty()) continue;
    const std::vector<std::string> fields = split(line);
    if (fields.size() != header.size() || (header.size() != 6 && !content)) continue;
    TruthRow row;
    // stoull and stoll throw on a field that is not a number, and the exception reaches the
    // calling test.
    row.record = std::stoull(fields[0]);
    row.location = fields[1];
    row.name = fields[2];
    row.size = fields[3] == "-" ? -1 : std::stoll(fields[3]);
    row.sha256 = fields[4];
    row.state = fields[5];
    if (content) {
      row.path = fields[6];
      row.content = fields[7];
      // Files in use carry "-" here and keep clusters, lostClusters and nowIn at their defaults.
      if (row.content != "-") {
        row.clusters = std::stoull(fields[8]);
        row.lostClusters = std::stoull(fields[9]);
        row.nowIn = fields[10] == "-" ? "" : fields[10];
      }
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<TruthRow> DeletedRowsInWalkOrder(const std::string& path) {
  std::vector<TruthRow> deleted;
  for (TruthRow& row : ReadTruthTable(path))
    if (row.state == "deleted") deleted.push_back(std::move(row));
  // stable_sort keeps table order among rows that share a record number.
  std::stable_sort(deleted.begin(), deleted.end(),
                   [](const TruthRow& a, const TruthRow& b) { return a.record < b.record; });
  return deleted;
}

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  return DigestText(digest);
}

std::string Sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> block(1 << 16);
  // The last read hits end of file with a short gcount, and those bytes still go into the hash.
  // Only bad(), a real read error, discards the digest.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return DigestText(digest);
}

std::optional<TDISK_INFORMATION> GeometryOf(const std::string& image) {
  VolumeFile volume(image);
  if (!volume.IsOpen()) return std::nullopt;
  return DeriveGeometry(ReadBootSector(volume.Handle()));
}

}  // namespace tovrin::test
