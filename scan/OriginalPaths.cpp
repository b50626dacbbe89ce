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

QString OriginalPaths::Folder(uint64_t parentReference) {
  if (const auto known = folders_.find(parentReference); known != folders_.end())
    return known->second;
  // Up from the reference until the root, a directory already known, or a break.
  std::vector<std::pair<uint64_t, QString>> chain;
  std::unordered_set<uint64_t> seen;
  QString above;
  for (uint64_t reference = parentReference;;) {
    const uint64_t record = ReferencedRecord(reference);
    if (record == kRootRecord) break;
    if (const auto known = folders_.find(reference); known != folders_.end()) {
      above = known->second;
      break;
    }
    Directory directory;
    if (chain.size() >= kMaxDepth || !seen.insert(record).second ||
        !ReadDirectory(reference, directory)) {
      above = OrphanFolder();
      break;
    }
    chain.emplace_back(reference, std::move(directory.name));
    reference = directory.parent;
  }
  // Down again, each directory's path kept for the files and folders below it.
  folders_.emplace(parentReference, above);
  for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
    above = Join(above, step->second);
    folders_[step->first] = above;
  }
  return above;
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
