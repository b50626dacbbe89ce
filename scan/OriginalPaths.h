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
  // The longest path NTFS allows, and the longest name, in UTF-16 units. A
  // folder is cut to leave room for a name below it: folder, "/" and name
  // never pass the path's limit.
  static constexpr qsizetype kMaxPathUnits = 32767;
  static constexpr qsizetype kMaxNameUnits = 255;
  static constexpr qsizetype kMaxFolderUnits = kMaxPathUnits - 1 - kMaxNameUnits;

  // recordCount: the records the MFT holds.
  OriginalPaths(VolumeHandle volume, const MftLayout& layout, uint64_t recordCount)
      : volume_(volume), layout_(layout), extensions_(volume, layout, recordCount) {}

  // The path of the directory a file name's parent reference leads to, "/"
  // between names, no leading "/": "" for the root, "Documents/2024". Where
  // the chain cannot be followed (a record reused, not a directory, a loop,
  // too deep, unreadable) what is known of it goes under "$OrphanFiles":
  // "$OrphanFiles", "$OrphanFiles/2024". A path longer than kMaxFolderUnits
  // keeps its first folders and ends in the mark "/…" (CutMark) where the
  // next name would not fit.
  QString Folder(uint64_t parentReference);
  // The path of the file whose base record is `record`, from its first long
  // file name (a DOS name when it has no other); empty when the record cannot
  // be read or holds no file name.
  QString PathOf(uint64_t record);

  static QString Join(const QString& folder, const QString& name);
  static QString OrphanFolder() { return QStringLiteral("$OrphanFiles"); }
  // Stands for the folders of a path cut at the limit.
  static QString CutMark() { return QStringLiteral("\u2026"); }

 private:
  // Every directory followed is one node: its own name and the node above,
  // never its whole path, so that memory grows with the directories and not
  // with depth times depth. Texts are made only for the folders asked for.
  using NodeId = uint32_t;
  static constexpr NodeId kRootNode = 0;
  static constexpr NodeId kOrphanNode = 1;
  struct Node {
    QString name;
    NodeId parent;
  };
  struct FolderText {
    QString text;
    bool cut = false;  // ends in the mark: no name below it fits either
  };
  struct Directory {
    QString name;
    uint64_t parent = 0;
  };
  // The node of the directory a reference leads to, made (with the ones
  // above it) when the reference is new.
  NodeId NodeOf(uint64_t parentReference);
  // The folder's text, from the nearest folder above it whose text is known.
  const FolderText& TextOf(NodeId node);
  // The directory a reference names, when its record is still that directory.
  bool ReadDirectory(uint64_t reference, Directory& directory);
  // The record's first long file name (a DOS name when it has no other), in
  // the record or, through its attribute list, in an extension record.
  std::span<const uint8_t> NameOf(uint64_t record, const CheckedRecord& checked);

  VolumeHandle volume_;
  const MftLayout& layout_;
  std::vector<Node> nodes_{{QString(), kRootNode}, {QString(), kRootNode}};
  std::unordered_map<uint64_t, NodeId> nodeOf_;  // by the reference that named it
  std::unordered_map<NodeId, FolderText> texts_;
  std::unordered_map<uint64_t, QString> paths_;  // by record
  ExtensionAttributes extensions_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> listedName_;
};

}  // namespace tovrin
