/*
 * Each override stores what it was given in a public field and appends a tag to `calls`. Tests can
 * then check both the final state of the window and the order of calls. AppendRows keeps every
 * batch and rebuilds the deleted-count text from the total row count. It also runs the optional
 * onRows hook so a test can act in the middle of a scan. SetRowDetails replaces the stored details
 * and applies each one to the row with the same record number.
 */
#pragma once

// A ScanWindow that keeps what the scan did to it, for the tests to compare.

#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scan/ScanWindow.h"
#include "tests/support/Fixtures.h"

namespace tovrin::test {

class RecordingWindow : public ScanWindow {
 public:
  void SetCaption(ScanLabel label, const QString& text) override {
    captions[label] = text;
    calls.push_back("caption");
  }
  void SetDiskInfo(const TDISK_INFORMATION& geometry, const VolumeSource& volume) override {
    diskInfo = geometry;
    diskInfoVolume = volume.path;
    diskInfoSource = volume;
    calls.push_back("diskInfo");
  }
  void ClearRows() override {
    rows.clear();
    calls.push_back("clear");
  }
  void AppendRows(std::vector<TResultRow>&& batch) override {
    ++appendCalls;
    for (auto& row : batch) rows.push_back(std::move(row));
    // Rebuilt from the total after every batch, so it shows the count across all batches so far.
    delCount = QStringLiteral("已删除数量：") + QString::number(rows.size());
    calls.push_back("rows");
    // Runs after the batch is stored and tagged, so the hook sees the rows including this batch.
    if (onRows) onRows(*this);
  }
  int64_t RowCount() override { return static_cast<int64_t>(rows.size()); }
  void SetRowDetails(std::vector<TRowDetails>&& batch) override {
    ++detailCalls;
    details = std::move(batch);
    std::map<uint64_t, const TRowDetails*> byRecord;
    // Keyed by record number, so when two details share a record the later one wins. The pointers
    // stay valid because `details` is not changed until the next call.
    for (const TRowDetails& d : details) byRecord[d.record] = &d;
    for (TResultRow& row : rows)
      if (const auto found = byRecord.find(row.record); found != byRecord.end())
        ApplyDetails(row, *found->second);
    calls.push_back("details");
  }
  void SetProgressRange(int64_t maximum) override {
    progressMax = maximum;
    // A new range also resets the position to 0 without recording a step.
    progress = 0;
    calls.push_back("range");
  }
  void SetProgressPosition(int64_t position) override {
    // Positions are not tagged in `calls`; every value is kept in order here instead.
    progressSteps.push_back(position);
    progress = position;
  }
  void SetScanButtonCaption(const QString& text) override {
    scanCaption = text;
    calls.push_back("scanCaption");
  }
  void SetButtonEnabled(ScanButton button, bool enabled) override {
    buttons[button] = enabled;
    calls.push_back("button");
  }
  void ShowMessage(const QString& text) override {
    messages.push_back(text);
    calls.push_back("message");
  }

  std::map<ScanLabel, QString> captions;
  TDISK_INFORMATION diskInfo{};
  std::string diskInfoVolume;
  VolumeSource diskInfoSource;
  std::vector<TResultRow> rows;
  int appendCalls = 0;
  std::vector<TRowDetails> details;
  int detailCalls = 0;
  QString delCount;
  // -1 means the scan never set a range or a position.
  int64_t progressMax = -1;
  int64_t progress = -1;
  std::vector<int64_t> progressSteps;
  QString scanCaption;
  std::map<ScanButton, bool> buttons;
  std::vector<QString> messages;
  std::vector<std::string> calls;
  std::function<void(RecordingWindow&)> onRows;
};

}  // namespace tovrin::test
