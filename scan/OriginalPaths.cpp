#include "scan/OriginalPaths.h"

#include <utility>

#include "ntfs/Attribute.h"
#include "ntfs/ByteReader.h"
#include "ntfs/FileRecord.h"
#include "scan/RowTexts.h"

namespace tovrin {

QString OriginalPaths::Join(const QString& folder, const QString& name) {
  return folder.isEmpty() ? name : folder + u'/' + name;
}

std::span<const uint8_t> OriginalPaths::NameOf(uint64_t record, const CheckedRecord& checked) {
  for (bool longOnly : {true, false}) {
    const auto name = FindAttributeSpan(checked, kFileName, longOnly);
    if (!name.empty()) return name;
  }
  // A directory of many entries may keep its name in an extension record.
  if (!extensions_.Load(record, checked)) return {};
  for (bool longOnly : {true, false})
    if (extensions_.Find(kFileName, longOnly, listedName_)) return listedName_;
  return {};
}

bool OriginalPaths::ReadDirectory(uint64_t reference, Directory& directory) {
  if (!ReadMftRecord(volume_, layout_, ReferencedRecord(reference), buffer_)) return false;
  const auto record = CheckedRecord::Of(buffer_);
  if (!record || record->BaseReference() != 0) return false;
  const uint16_t flags = record->Flags();
  if ((flags & record_flag::kDirectory) == 0) return false;
  if (!ReferenceStillMatches(ReferencedSequence(reference), record->SequenceNumber(),
                             (flags & record_flag::kInUse) != 0))
    return false;
  const auto name = NameOf(ReferencedRecord(reference), *record);
  const auto parent = ReadU64(name, attribute_field::kParentReference);
  if (name.empty() || !parent) return false;
  directory.name = FileNameOf(name);
  directory.parent = *parent;
  return true;
}

OriginalPaths::NodeId OriginalPaths::NodeOf(uint64_t parentReference) {
  if (const auto known = nodeOf_.find(parentReference); known != nodeOf_.end())
    return known->second;
  // Up from the reference until the root, a directory already known, or a break.
  std::vector<std::pair<uint64_t, QString>> chain;
  std::unordered_set<uint64_t> seen;
  NodeId above = kRootNode;
  for (uint64_t reference = parentReference;;) {
    const uint64_t record = ReferencedRecord(reference);
    if (record == kRootRecord) break;
    if (const auto known = nodeOf_.find(reference); known != nodeOf_.end()) {
      above = known->second;
      break;
    }
    Directory directory;
    if (chain.size() >= kMaxDepth || !seen.insert(record).second ||
        !ReadDirectory(reference, directory)) {
      above = kOrphanNode;
      break;
    }
    chain.emplace_back(reference, std::move(directory.name));
    reference = directory.parent;
  }
  // Down again, each directory a node below the one above it.
  nodeOf_.emplace(parentReference, above);
  for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
    nodes_.push_back({std::move(step->second), above});
    above = static_cast<NodeId>(nodes_.size() - 1);
    nodeOf_[step->first] = above;
  }
  return above;
}

const OriginalPaths::FolderText& OriginalPaths::TextOf(NodeId node) {
  if (const auto known = texts_.find(node); known != texts_.end()) return known->second;
  // The names between the node and the nearest folder whose text is known.
  std::vector<NodeId> below;
  NodeId top = node;
  FolderText start;
  for (;;) {
    if (const auto known = texts_.find(top); known != texts_.end()) {
      start = known->second;
      break;
    }
    if (top == kRootNode) break;
    if (top == kOrphanNode) {
      start.text = OrphanFolder();
      break;
    }
    below.push_back(top);
    top = nodes_[top].parent;
  }
  FolderText made = std::move(start);
  // A cut folder's text stands for every folder below it too.
  for (auto step = below.rbegin(); step != below.rend() && !made.cut; ++step) {
    const QString& name = nodes_[*step].name;
    const qsizetype separator = made.text.isEmpty() ? 0 : 1;
    // Room for this name, and for the mark should the next one not fit.
    const bool fits = made.text.size() + separator + name.size() + 2 <= kMaxFolderUnits;
    if (separator != 0) made.text += u'/';
    made.text += fits ? name : CutMark();
    made.cut = !fits;
  }
  return texts_.emplace(node, std::move(made)).first->second;
}

QString OriginalPaths::Folder(uint64_t parentReference) {
  return TextOf(NodeOf(parentReference)).text;
}

QString OriginalPaths::PathOf(uint64_t record) {
  if (const auto known = paths_.find(record); known != paths_.end()) return known->second;
  QString path;
  if (ReadMftRecord(volume_, layout_, record, buffer_)) {
    if (const auto checked = CheckedRecord::Of(buffer_)) {
      const auto name = NameOf(record, *checked);
      const auto parent = ReadU64(name, attribute_field::kParentReference);
      // Folder() reads into the same buffer: the name is taken first.
      if (!name.empty() && parent) {
        const QString own = FileNameOf(name);
        path = Join(Folder(*parent), own);
      }
    }
  }
  paths_.emplace(record, path);
  return path;
}

}  // namespace tovrin
