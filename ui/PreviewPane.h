#pragma once

// The preview beside the result list: the content of the one row selected,
// read through the restore's own code into memory on a worker thread (never
// to disk), shown as a picture, as text or as hex. A newer selection cancels
// the read of an older one; the window never waits for a read.

#include <QFrame>
#include <QImage>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ntfs/Geometry.h"
#include "ntfs/Volume.h"
#include "recover/ContentPreview.h"
#include "scan/ResultRow.h"
#include "scan/SavedScan.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace tovrin {

class HexView;

enum class PreviewKind { Nothing, Loading, Picture, Text, Hex, Failed };

// What to read: one row's record on the volume its scan read.
struct PreviewRequest {
  VolumeSource volume;
  TDISK_INFORMATION geometry{};
  // The volume must still be this one (a saved scan's rows); nullopt: not checked.
  std::optional<VolumeIdentity> identity;
  int64_t location = -1;
  QSize pictureBox;  // a picture is decoded no larger than this
};

// What a read gave, ready to show.
struct PreviewOutcome {
  uint64_t generation = 0;
  PreviewKind kind = PreviewKind::Failed;
  ContentPreview content;
  QString failure;        // why there is nothing to show
  QImage picture;         // Picture: decoded to fit the box
  QString pictureFormat;  // "jpeg"...
  QSize pictureSize;      // its size as stored
  QString text;           // Text
  QString encoding;
};

// The volume the previews read, opened once for all the previews of it.
struct PreviewSource {
  std::unique_ptr<RecoverySource> source;
  VolumeSource volume;
  TDISK_INFORMATION geometry{};
};

// Reads previews one at a time on a thread of its own; only the newest
// request counts, and an older read still running is cancelled.
class PreviewLoader : public QObject {
  Q_OBJECT

 public:
  // Text and hex show this much of the start of a file.
  static constexpr uint64_t kHeadBytes = 64 * 1024;
  // A picture is read whole up to this size (a larger one is cut there).
  static constexpr uint64_t kPictureBytes = 64 * 1024 * 1024;

  explicit PreviewLoader(QObject* parent = nullptr);
  ~PreviewLoader() override;

  // Returns the request's generation; `ready` comes with it, unless a newer
  // request came first.
  uint64_t Request(PreviewRequest request);
  // Drops any request not yet answered.
  void Cancel();
  // The read and decoding itself, on the calling thread.
  static PreviewOutcome Load(const PreviewRequest& request, const std::atomic<bool>* cancelled,
                             PreviewSource& source);

 signals:
  void ready(const tovrin::PreviewOutcome& outcome);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<PreviewRequest> pending_;
  uint64_t pendingGeneration_ = 0;
  uint64_t generation_ = 0;  // the newest request's, read and written under mutex_
  bool stop_ = false;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

class PreviewPane : public QFrame {
  Q_OBJECT

 public:
  explicit PreviewPane(QWidget* parent = nullptr);

  // Shows the row's content once read; the row's state says whether other
  // files took part of it.
  void ShowRow(const TResultRow& row, const PreviewRequest& request);
  // Nothing to preview: no row, several rows, or no volume.
  void ShowNothing();

  PreviewKind Kind() const { return kind_; }
  // The row on show (its location text); empty for none.
  const QString& Caption() const { return caption_; }

  QLabel* lblBanner = nullptr;  // 此文件部分内容已被覆盖, when so
  QLabel* lblInfo = nullptr;    // what is shown: kind, size, encoding
  QStackedWidget* stack = nullptr;
  QLabel* lblNothing = nullptr;
  QLabel* imgPicture = nullptr;
  QPlainTextEdit* txtText = nullptr;
  HexView* hexBytes = nullptr;

 signals:
  // A read has been put up (or has failed), for the row it was asked for.
  void shown();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Put(const PreviewOutcome& outcome);
  void FitPicture();

  PreviewLoader loader_;
  uint64_t generation_ = 0;
  PreviewKind kind_ = PreviewKind::Nothing;
  QString caption_;
  QString name_;
  RowState state_ = RowState::Unknown;
  QImage picture_;
};

}  // namespace tovrin

Q_DECLARE_METATYPE(tovrin::PreviewOutcome)
