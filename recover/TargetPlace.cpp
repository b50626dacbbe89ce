#include "recover/TargetPlace.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "ntfs/ByteReader.h"
#include "recover/HeldDirectory.h"

namespace tovrin {

namespace {

// Stretches beyond this many per block device are not gathered: the same
// device reached again with the same bytes adds none, so only a crafted
// stack of mappings comes near it.
constexpr size_t kStretchesPerDevice = 16;
// Sysfs and mountinfo files read at most this much.
constexpr size_t kMaxSysfsBytes = 4096;
constexpr size_t kMaxMountInfoBytes = size_t{4} << 20;
// Sysfs counts partition starts and sizes in 512-byte units, whatever the sector size.
constexpr int64_t kSysfsSector = 512;

std::string ReadSmallFile(const std::string& path, size_t limit = kMaxSysfsBytes) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char chunk[4096];
  while (in && text.size() < limit) {
    in.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, limit - text.size())));
    text.append(chunk, static_cast<size_t>(in.gcount()));
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

std::optional<int64_t> ReadNumber(const std::string& path) {
  const std::string text = ReadSmallFile(path);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// "8:17" -> the device number.
std::optional<uint64_t> ParseDeviceNumber(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned major = 0, minor = 0;
  const auto a = std::from_chars(text.data(), text.data() + colon, major);
  const auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
  if (a.ec != std::errc() || a.ptr != text.data() + colon || b.ec != std::errc() ||
      b.ptr != text.data() + text.size())
    return std::nullopt;
  return makedev(major, minor);
}

std::string SysfsDir(uint64_t device) {
  return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string DeviceName(const std::string& sys, uint64_t device) {
  const std::string uevent = ReadSmallFile(sys + "/uevent");
  for (size_t at = 0; at < uevent.size();) {
    const size_t end = std::min(uevent.find('\n', at), uevent.size());
    const std::string_view line(uevent.data() + at, end - at);
    if (line.starts_with("DEVNAME=")) return "/dev/" + std::string(line.substr(8));
    at = end + 1;
  }
  return "block device " + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// A length that runs from `first` to the end of something `total` long; -1
// stays -1 when the total is unknown.
int64_t LengthWithin(int64_t first, int64_t length, std::optional<int64_t> total) {
  if (length >= 0 || !total) return length;
  return *total > first ? *total - first : 0;
}

// `first` + `offset` without overflow; INT64_MAX when it would.
int64_t Shifted(int64_t first, int64_t offset) {
  return first > INT64_MAX - offset ? INT64_MAX : first + offset;
}

// The block devices the system has (loop devices, partitions, mapped
// devices...).
int BlockDeviceCount() {
  int count = 0;
  if (DIR* devices = ::opendir("/sys/class/block")) {
    while (const dirent* entry = ::readdir(devices))
      if (entry->d_name[0] != '.' && count < INT_MAX - 2) ++count;
    ::closedir(devices);
  }
  return count;
}

class StretchGatherer {
 public:
  explicit StretchGatherer(bool followFileSystems) : followFileSystems_(followFileSystems) {}

  std::vector<StorageStretch> Take() { return std::move(stretches_); }

  // The bytes [first, first + length) of the block device and what holds them.
  void Device(uint64_t device, int64_t first, int64_t length, int depth) {
    const std::string sys = SysfsDir(device);
    if (!Add({false, device, 0, first, length, DeviceName(sys, device)}) || depth >= maxDepth_)
      return;
    if (Exists(sys + "/partition")) {
      const std::optional<int64_t> start = ReadNumber(sys + "/start");
      const std::optional<int64_t> size = ReadNumber(sys + "/size");
      char resolved[PATH_MAX];
      const std::optional<uint64_t> disk =
          ::realpath((sys + "/..").c_str(), resolved)
              ? ParseDeviceNumber(ReadSmallFile(std::string(resolved) + "/dev"))
              : std::nullopt;
      if (start && disk && *start <= INT64_MAX / kSysfsSector) {
        const std::optional<int64_t> bytes = size && *size <= INT64_MAX / kSysfsSector
                                                 ? std::optional(*size * kSysfsSector)
                                                 : std::nullopt;
        Device(*disk, Shifted(first, *start * kSysfsSector), LengthWithin(first, length, bytes),
               depth + 1);
      }
    }
    if (Exists(sys + "/loop")) Loop(sys, device, first, length, depth);
    // A mapped or RAID device's bytes lie somewhere on those under it: each is taken whole.
    if (DIR* slaves = ::opendir((sys + "/slaves").c_str())) {
      while (const dirent* entry = ::readdir(slaves)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::optional<uint64_t> under =
            ParseDeviceNumber(ReadSmallFile("/sys/class/block/" + name + "/dev"));
        if (under) Device(*under, 0, -1, depth + 1);
      }
      ::closedir(slaves);
    }
  }

  // The file system on `device` (st_dev of a file in it): its block device,
  // or, for one without (FUSE, btrfs subvolumes...), the source it was mounted from.
  void FileSystem(uint64_t device, int depth) {
    if (depth >= maxDepth_) return;
    if (Exists(SysfsDir(device))) {
      Device(device, 0, -1, depth);
      return;
    }
    const std::optional<std::string> source = MountSourceOf(device);
    if (source && source->starts_with('/')) Backing(*source, 0, -1, depth);
  }

  // A path that holds bytes: a block device or a regular file.
  void Backing(const std::string& path, int64_t first, int64_t length, int depth) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    if (S_ISBLK(info.st_mode)) {
      Device(info.st_rdev, first, length, depth);
    } else if (S_ISREG(info.st_mode)) {
      File(info.st_dev, info.st_ino, first, length, path, depth);
    }
  }

 private:
  // The regular file of that device and inode.
  void File(uint64_t device, uint64_t inode, int64_t first, int64_t length, const std::string& name,
            int depth) {
    if (!Add({true, device, inode, first, length, name})) return;
    // Writes into the file reach the disk its file system is on.
    if (followFileSystems_) FileSystem(device, depth + 1);
  }

  // What the loop device reads. The kernel's own status names its backing
  // file by device and inode, which stay true when the file's name has been
  // removed or reused since; the name in sysfs serves only a caller who may
  // not open the device, and only while it still names the file.
  void Loop(const std::string& sys, uint64_t device, int64_t first, int64_t length, int depth) {
    const std::string name = ReadSmallFile(sys + "/loop/backing_file");
    if (const std::optional<loop_info64> status = LoopStatus(sys, device)) {
      if (status->lo_offset > INT64_MAX || status->lo_sizelimit > INT64_MAX) return;
      const int64_t from = Shifted(first, static_cast<int64_t>(status->lo_offset));
      const int64_t limit = static_cast<int64_t>(status->lo_sizelimit);
      const int64_t bytes =
          LengthWithin(first, length, limit > 0 ? std::optional(limit) : std::nullopt);
      if (status->lo_rdevice != 0) {
        Device(status->lo_rdevice, from, bytes, depth + 1);
      } else {
        File(status->lo_device, status->lo_inode, from, bytes, name, depth + 1);
      }
      return;
    }
    if (name.empty() || name.ends_with(" (deleted)")) return;
    const int64_t offset = ReadNumber(sys + "/loop/offset").value_or(0);
    const std::optional<int64_t> limit = ReadNumber(sys + "/loop/sizelimit");
    Backing(name, Shifted(first, offset),
            LengthWithin(first, length, limit && *limit > 0 ? limit : std::nullopt), depth + 1);
  }

  // LOOP_GET_STATUS64 of the device's node; nothing when no node of that
  // number can be opened (rights) or the device reads nothing.
  static std::optional<loop_info64> LoopStatus(const std::string& sys, uint64_t device) {
    for (const std::string& node :
         {DeviceName(sys, device),
          "/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device))}) {
      const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) continue;
      struct stat info {};
      loop_info64 status{};
      const bool read = ::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode) &&
                        info.st_rdev == device && ::ioctl(fd, LOOP_GET_STATUS64, &status) == 0;
      ::close(fd);
      if (read) return status;
    }
    return std::nullopt;
  }

  bool Add(StorageStretch stretch) {
    for (const StorageStretch& known : stretches_) {
      if (known.isFile == stretch.isFile && known.device == stretch.device &&
          known.inode == stretch.inode && known.first == stretch.first &&
          known.length == stretch.length)
        return false;
    }
    if (stretches_.size() >= maxStretches_) return false;
    stretches_.push_back(std::move(stretch));
    return true;
  }

  // The source field of the /proc/self/mountinfo line of that device number.
  static std::optional<std::string> MountSourceOf(uint64_t device) {
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    const std::string text = ReadSmallFile("/proc/self/mountinfo", kMaxMountInfoBytes);
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      std::vector<std::string_view> fields;
      for (size_t f = at; f < end;) {
        const size_t space = std::min(text.find(' ', f), end);
        fields.emplace_back(text.data() + f, space - f);
        f = space + 1;
      }
      at = end + 1;
      // id parent major:minor root mountpoint options [optional...] - type source options
      if (fields.size() < 7 || fields[2] != wanted) continue;
      for (size_t i = 6; i + 2 < fields.size(); ++i)
        if (fields[i] == "-") return UnescapedMountField(fields[i + 2]);
    }
    return std::nullopt;
  }

  bool followFileSystems_;
  // Each level of a stack is another block device (the kernel makes no
  // loops of them), so no stack is deeper than the devices there are.
  int maxDepth_ = BlockDeviceCount() + 2;
  size_t maxStretches_ = kStretchesPerDevice * static_cast<size_t>(maxDepth_);
  std::vector<StorageStretch> stretches_;
};

// The stretches share a byte; an unknown length runs to the end.
bool Overlap(const StorageStretch& a, const StorageStretch& b) {
  const Wide endA = a.length < 0 ? ~Wide{0} : Wide(a.first) + Wide(a.length);
  const Wide endB = b.length < 0 ? ~Wide{0} : Wide(b.first) + Wide(b.length);
  return Wide(a.first) < endB && Wide(b.first) < endA;
}

}  // namespace

std::vector<StorageStretch> StretchesOfVolume(const VolumeSource& volume) {
  StretchGatherer gatherer(false);
  gatherer.Backing(volume.path, volume.offset, volume.length, 0);
  return gatherer.Take();
}

std::vector<StorageStretch> StretchesOfFileSystem(uint64_t device) {
  StretchGatherer gatherer(true);
  gatherer.FileSystem(device, 0);
  return gatherer.Take();
}

TargetCheck CompareStretches(const std::vector<StorageStretch>& scanned,
                             const std::vector<StorageStretch>& target,
                             const std::string& targetDirectory) {
  TargetCheck check;
  for (const StorageStretch& t : target) {
    for (const StorageStretch& s : scanned) {
      if (t.isFile != s.isFile || t.device != s.device || t.inode != s.inode) continue;
      if (Overlap(t, s)) {
        check.place = TargetPlace::SameVolume;
        check.detail = targetDirectory + " lies on " + target.front().name + ", whose bytes on " +
                       s.name + " hold the volume being read";
        return check;
      }
      // Other bytes of the same file are no risk: an image is a copy, not a failing disk.
      if (!t.isFile && check.place == TargetPlace::Elsewhere) {
        check.place = TargetPlace::SameDisk;
        check.detail = targetDirectory + " lies on " + target.front().name + ", on " + s.name +
                       ", the disk the volume being read lies on";
      }
    }
  }
  return check;
}

std::string UnescapedMountField(std::string_view field) {
  const auto octal = [](char c, char last) { return c >= '0' && c <= last; };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1], '3') &&
        octal(field[i + 2], '7') && octal(field[i + 3], '7')) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

TargetCheck CheckRestoreTarget(const VolumeSource& scanned, const HeldDirectory& target) {
  // One that cannot be had writes nothing, but is judged where it would be
  // made: a directory missing on the scanned volume is refused as such.
  if (target.Existing() < 0) return CheckRestoreTarget(scanned, target.Path());
  struct stat info {};
  if (::fstat(target.Existing(), &info) != 0) return {};
  return CompareStretches(StretchesOfVolume(scanned), StretchesOfFileSystem(info.st_dev),
                          target.Path());
}

TargetCheck CheckRestoreTarget(const VolumeSource& scanned, const std::string& targetDirectory) {
  return CheckRestoreTarget(scanned,
                            HeldDirectory(targetDirectory, HeldDirectory::Missing::MayBeMade));
}

bool MayRestoreInto(const TargetCheck& check, bool allowSameVolume,
                    TargetPlaceQuestions& questions) {
  switch (check.place) {
    case TargetPlace::Elsewhere:
      return true;
    case TargetPlace::SameDisk:
      return questions.AcceptOnScannedDisk(check);
    case TargetPlace::SameVolume:
      if (allowSameVolume) {
        questions.WritingOnScannedVolume(check);
        return true;
      }
      questions.Refused(check);
      return false;
  }
  return false;
}

}  // namespace tovrin
