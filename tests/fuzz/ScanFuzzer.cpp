// The whole scan on a small volume built from the input (see
// VolumeImageOf): boot sector, MFT map, volume label, the walk over every
// record with its extension records, the row texts, and each row's details
// (the ownership index, the volume bitmap, the original paths).

#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/ScanFlags.h"
#include "scan/uScanThread.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tovrin;

// Keeps the rows, nothing else.
class RowsWindow : public ScanWindow {
 public:
  void SetCaption(ScanLabel, const QString&) override {}
  void SetDiskInfo(const TDISK_INFORMATION&, const VolumeSource&) override {}
  void ClearRows() override { rows.clear(); }
  void AppendRows(std::vector<TResultRow>&& batch) override {
    for (auto& row : batch) rows.push_back(std::move(row));
  }
  int64_t RowCount() override { return static_cast<int64_t>(rows.size()); }
  void SetRowDetails(std::vector<TRowDetails>&& batch) override { details = std::move(batch); }
  void SetProgressRange(int64_t) override {}
  void SetProgressPosition(int64_t) override {}
  void SetScanButtonCaption(const QString&) override {}
  void SetButtonEnabled(ScanButton, bool) override {}
  void ShowMessage(const QString&) override {}

  std::vector<TResultRow> rows;
  std::vector<TRowDetails> details;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryVolume volume;
  const std::vector<uint8_t> image = fuzz::VolumeImageOf({data, size});
  volume.Fill(image);
  RowsWindow window;
  TScanThread scan(volume.Path(), window);
  const ScanResult result = scan.Execute();
  FUZZ_CHECK(!IsScanning);
  FUZZ_CHECK(result.outcome != ScanOutcome::CannotOpen);
  FUZZ_CHECK(result.rowsReported == window.RowCount());
  FUZZ_CHECK(result.rowsReported <= result.recordsExamined);
  FUZZ_CHECK(result.recordsExamined <= std::max(0, scan.MFTRecordCount - 16));
  // One row's details each, in the rows' order, lost clusters among its own.
  FUZZ_CHECK(window.details.size() == window.rows.size());
  for (size_t i = 0; i < window.details.size(); ++i) {
    FUZZ_CHECK(window.details[i].record == window.rows[i].record);
    FUZZ_CHECK(window.details[i].lostClusters <= window.details[i].clusters);
  }
  for (const TResultRow& row : window.rows) {
    // Every row is a record that lies whole on the volume, where its caption says.
    const auto location = ParseLocationText(row.caption.toStdString());
    FUZZ_CHECK(location.has_value());
    FUZZ_CHECK(static_cast<uint64_t>(*location) + scan.diskInfo.BytesPerFileRecord <= image.size());
    FUZZ_CHECK(row.record >= 16 && row.record < static_cast<uint64_t>(scan.MFTRecordCount));
  }
  return 0;
}
