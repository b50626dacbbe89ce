#pragma once

#include <QString>
#include <cstdint>

namespace tovrin {

// One row of the result list: one deleted file record. The texts are the
// ones the list shows; `record` and `bytes` are the numbers behind them.
struct TResultRow {
  QString caption;      // record location text: "0x" and the byte offset in upper-case hex
  QString name;         // sub-item 0: the recorded file name
  QString ext;          // sub-item 1: the extension, dot included
  QString size;         // sub-item 2: size text such as "12 KB"
  QString created;      // sub-item 3: creation time text
  QString modified;     // sub-item 4: modification time text
  uint64_t record = 0;  // MFT record number
  int64_t bytes = 0;    // the size value behind `size`
};

}  // namespace tovrin
