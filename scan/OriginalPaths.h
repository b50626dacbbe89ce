#pragma once

// Where a file was: the folders above it, followed up from its $FILE_NAME's
// parent reference to the root (record 5), through directories in use and
// deleted ones whose records still match the reference. The records are read
// on demand through the MFT's layout, each directory once.

#include <QString>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ntfs/AttributeList.h"
#include "ntfs/MftLayout.h"
#include "ntfs/Volume.h"

namespace tovrin {

class OriginalPaths {
 public:
  static constexpr uint64_t kRootRecord = 5;
  // Deeper than any path NTFS can hold by name length; a chain longer than
  // this is damage.
  static constexpr size_t kMaxDepth = 4096;

  // recordCount: the records the MFT holds.
  OriginalPaths(VolumeHandle volume, const MftLayout& layout, uint64_t recordCount)
      : volume_(volume), layout_(layout), extensions_(volume, layout, recordCount) {}

  // The path of the directory a file name's parent reference leads to, "/"
  // between names, no leading "/": "" for the root, "Documents/2024". Where
  // the chain cannot be followed (a record reused, not a directory, a loop,
  // too deep, unreadable) what is known of it goes under "$OrphanFiles":
  // "$OrphanFiles", "$OrphanFiles/2024".
  QString Folder(uint64_t parentReference);
  // The path of the file whose base record is `record`, from its first long
  // file name (a DOS name when it has no other); empty when the record cannot
  // be read or holds no file name.
  QString PathOf(uint64_t record);

  static QString Join(const QString& folder, const QString& name);
  static QString OrphanFolder() { return QStringLiteral("$OrphanFiles"); }

 private:
  struct Directory {
    QString name;
    uint64_t parent = 0;
  };
  // The directory a reference names, when its record is still that directory.
  bool ReadDirectory(uint64_t reference, Directory& directory);
  // The record's first long file name (a DOS name when it has no other), in
  // the record or, through its attribute list, in an extension record.
  std::span<const uint8_t> NameOf(uint64_t record, const CheckedRecord& checked);

  VolumeHandle volume_;
  const MftLayout& layout_;
  std::unordered_map<uint64_t, QString> folders_;  // by the reference that named them
  std::unordered_map<uint64_t, QString> paths_;    // by record
  ExtensionAttributes extensions_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> listedName_;
};

}  // namespace tovrin
