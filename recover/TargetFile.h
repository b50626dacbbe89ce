#pragma once

// A restored file under construction: a temporary file in the target's
// directory that takes the target's name only once it is complete, and never
// in place of an existing file. Destroying an uncommitted one removes it.

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct crypto_hash_sha256_state;

namespace tovrin {

enum class TargetOutcome {
  Ok,
  Exists,  // a file (or anything else) already has the target's name
  Failed,  // see error: the errno text and what was being done
};

// Makes SIGINT, SIGTERM and SIGHUP remove the named temporary file under
// construction, then end the process as the signal would have (signals that
// are ignored stay ignored). For a program that writes one file at a time and
// has no use of its own for those signals: tovrin-cli. Unnamed (O_TMPFILE)
// files need nothing; they go with the process.
void RemoveTemporaryFileOnSignals();

// Named temporary files (file systems without unnamed ones: FAT, exFAT,
// ntfs-3g) are ".tovrin-" and 32 hexadecimal digits, then ".part": a random
// number and a check value of it that only this program makes, so a file
// another program named alike is never taken for one. While its file is
// being written, the writer holds a lock (flock) on it.
//
// What a process killed outright (SIGKILL, a power cut) left in `directory`
// (an open directory): each such file of this program that no process holds
// any more is removed; files that only look like one (another program's, an
// older form of the name) and files in use are left alone. Everything found
// is counted, and the first kNamedLeftovers are named.
struct LeftoverFile {
  std::string name;
  bool removed = false;
  std::string why;  // for a file left alone: "in use", "not made by tovrin"...
};
struct LeftoverFiles {
  static constexpr size_t kNamedLeftovers = 16;
  std::vector<LeftoverFile> named;
  int removed = 0;
  int kept = 0;
  bool Any() const { return removed + kept > 0; }
};
LeftoverFiles RemoveLeftoverTemporaryFiles(int directory);

class TargetFile {
 public:
  TargetFile();
  ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Opens the target's directory and creates the temporary file in it:
  // unnamed (O_TMPFILE) where the file system allows, otherwise named
  // (O_CREAT|O_EXCL), mode 0644. Exists when the target name is taken already.
  // With a directory open already (directoryFd >= 0, kept open by the
  // caller), the file goes there and only targetPath's last name counts.
  TargetOutcome Create(const std::string& targetPath, int directoryFd = -1);
  // The access and modification times the file gets when it is committed,
  // after its last write; a time not given keeps the commit's.
  void KeepTimes(std::optional<timespec> access, std::optional<timespec> modification);
  // From now on the content written (skipped bytes and the length's
  // extension as the zeros they read as) is hashed.
  void HashContent();
  // Writes the bytes at the current position and advances it; loops on short
  // writes.
  TargetOutcome Write(const uint8_t* bytes, size_t count);
  // Advances the position without writing: the bytes read as zeros (a hole
  // where the file system has them).
  TargetOutcome Skip(uint64_t count);
  // Sets the final length (extending it with a hole), then gives the file the
  // target's name without replacing anything.
  TargetOutcome Commit(uint64_t length);
  // Removes the temporary file unless committed.
  void Discard();

  // The committed file's content's sha256, lower-case hex; empty unless
  // HashContent() was asked for.
  std::string Sha256() const { return sha256_; }
  // KeepTimes' times were set; false when the file system refused them.
  bool TimesKept() const { return timesKept_; }
  uint64_t Position() const { return position_; }
  const std::string& Error() const { return error_; }
  // The system's error number behind Error(); 0 when there is none.
  int ErrorNumber() const { return errorNumber_; }
  // The temporary file's name inside the target's directory (empty before
  // Create, and for an unnamed one).
  const std::string& TemporaryName() const { return temporaryName_; }

 private:
  TargetOutcome Fail(const char* what, int error);
  TargetOutcome CommitUnnamed();
  // Sets the kept times and ends the hash, once the content is final.
  void Seal(uint64_t length);
  void HashZeros(uint64_t count);
  // Once the temporary name is gone (renamed or removed).
  void ForgetTemporaryName();

  int directory_ = -1;
  int file_ = -1;
  std::string targetName_;
  std::string temporaryName_;
  bool unnamed_ = false;    // an O_TMPFILE file: no temporary name to rename or remove
  bool published_ = false;  // the signal handler knows the temporary name
  uint64_t position_ = 0;
  std::string error_;
  int errorNumber_ = 0;
  std::optional<timespec> access_;
  std::optional<timespec> modification_;
  bool timesKept_ = false;
  bool hashValid_ = true;
  std::unique_ptr<crypto_hash_sha256_state> hash_;  // while hashing
  std::string sha256_;
};

}  // namespace tovrin
