#pragma once

// The scan's window operations on the main window: each runs on the UI thread
// while the scan's worker thread waits for it.

#include "scan/ScanWindow.h"

namespace tovrin {

class TMainForm;

class ScanWindowAdapter : public ScanWindow {
 public:
  explicit ScanWindowAdapter(TMainForm& form) : form_(form) {}

  void SetCaption(ScanLabel label, const QString& text) override;
  void SetDiskInfo(const TDISK_INFORMATION& geometry, const VolumeSource& volume) override;
  void ClearRows() override;
  void AppendRows(std::vector<TResultRow>&& rows) override;
  int64_t RowCount() override;
  void SetRowDetails(std::vector<TRowDetails>&& details) override;
  void SetProgressRange(int64_t maximum) override;
  void SetProgressPosition(int64_t position) override;
  void SetScanButtonCaption(const QString& text) override;
  void SetButtonEnabled(ScanButton button, bool enabled) override;
  void ShowMessage(const QString& text) override;

 private:
  TMainForm& form_;
};

}  // namespace tovrin
