#pragma once

#include <QString>
#include <cstdint>

namespace tovrin {

// Where a row was found: the current MFT of the scanned volume, a record
// the deep scan's sweep found outside it (an earlier MFT, a lost volume's),
// or (later) bytes carved without any record.
enum class RowSource : uint8_t { Mft, Sweep, Carved };

// One row of the result list: one deleted file record. The texts are the
// ones the list shows; `record` and `bytes` are the numbers behind them.
// What is known only once the walk has ended (how much of the file is lost,
// where it was) arrives later with TRowDetails; `detailed` says it has.
struct TResultRow {
  QString caption;      // record location text: "0x" and the byte offset in upper-case hex
  QString name;         // sub-item 0: the recorded file name
  QString ext;          // sub-item 1: the extension, dot included
  QString size;         // sub-item 2: size text such as "12 KB"
  QString created;      // sub-item 3: creation time text
  QString modified;     // sub-item 4: modification time text
  uint64_t record = 0;  // MFT record number
  int64_t bytes = 0;    // the size value behind `size`
  // The NTFS times behind `created` and `modified` (100 ns units since
  // 1601); 0 when the record gives none.
  uint64_t createdTime = 0;
  uint64_t modifiedTime = 0;
  // The clusters of its data (0 for data inside the record), and how many of
  // them are no longer its own.
  uint64_t clusters = 0;
  uint64_t lostClusters = 0;
  // The folder it was in: "" for the root, "Documents/2024", "$OrphanFiles/...".
  // Rows of one folder share one string.
  QString folder;
  // The original path of one file that holds some of its lost clusters now;
  // empty when none is known.
  QString nowIn;
  // Of the clusters still its own, those that cannot be read (known bad
  // sectors, or past the end of an image cut short); unreadablePastEnd: some
  // of them lie past that end.
  uint64_t unreadableClusters = 0;
  bool unreadablePastEnd = false;
  bool detailed = false;
};

// What the walk learns of a row after its end, by record number.
struct TRowDetails {
  uint64_t record = 0;
  uint64_t clusters = 0;
  uint64_t lostClusters = 0;
  QString folder;
  QString nowIn;
  uint64_t unreadableClusters = 0;
  bool unreadablePastEnd = false;
};

// Fills in a row's details.
inline void ApplyDetails(TResultRow& row, const TRowDetails& details) {
  row.clusters = details.clusters;
  row.lostClusters = details.lostClusters;
  row.unreadableClusters = details.unreadableClusters;
  row.unreadablePastEnd = details.unreadablePastEnd;
  row.folder = details.folder;
  row.nowIn = details.nowIn;
  row.detailed = true;
}

enum class RowState {
  Unknown,      // the walk has not ended yet
  Intact,       // no cluster lost (data inside the record is always intact)
  Partial,      // some lost
  Overwritten,  // every cluster lost
  Unreadable,   // some of the clusters still its own cannot be read
};

inline RowState StateOf(const TResultRow& row) {
  if (!row.detailed) return RowState::Unknown;
  // Over partly overwritten: the file is not whole either way, and a better
  // copy of the disk could still give the unreadable clusters back.
  if (row.unreadableClusters > 0) return RowState::Unreadable;
  if (row.lostClusters == 0) return RowState::Intact;
  return row.lostClusters >= row.clusters ? RowState::Overwritten : RowState::Partial;
}

}  // namespace tovrin
