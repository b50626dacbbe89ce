/*
 * Previews a found file's content as a picture, text or hex bytes, read on a worker thread.
 * ShowRow hands a request to PreviewLoader, whose one thread takes the newest pending request and
 * reads it through a RecoverySource kept per volume. Load then decodes it. Each request gets a
 * generation number, and an outcome reaches Put on the window's thread only while its generation
 * is still the newest. Put picks the stacked page, the info line and the overwritten banner.
 */
#include "ui/PreviewPane.h"

#include <QBuffer>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ntfs/BootSector.h"
#include "recover/uRecoverThread.h"
#include "ui/HexView.h"
#include "ui/PreviewText.h"
#include "ui/VolumeCheckText.h"

namespace tovrin {

namespace {

// Select one file to preview its content here.
const char kNothing[] = "选择一个文件即可在此预览其内容。";

// Ranges cut to the first `size` bytes.
std::vector<ContentRange> Within(const std::vector<ContentRange>& ranges, uint64_t size) {
  // Ranges must be sorted. The loop stops at the first range starting at or past size and clips
  // the one that straddles it: {10–20, 60000–70000, 80000–90000} cut to 65536 gives {10–20,
  // 60000–65536}.
  std::vector<ContentRange> cut;
  for (const ContentRange& r : ranges) {
    if (r.first >= size) break;
    cut.push_back({r.first, std::min(r.end, size)});
  }
  return cut;
}

QString SizeText(uint64_t bytes) {
  if (bytes < 1024) return QStringLiteral("%1 字节").arg(bytes);  // bytes
  // Kilobytes round up, so 1500 bytes show as 2 KB. From 1 MiB on, megabytes get one decimal:
  // 5242880 shows as 5.0 MB.
  if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
  return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

}  // namespace

PreviewLoader::PreviewLoader(QObject* parent) : QObject(parent) {}

PreviewLoader::~PreviewLoader() {
  {
    // Both flags are set before the notify, so the thread abandons its read and also leaves its
    // wait, and join returns.
    std::lock_guard lock(mutex_);
    stop_ = true;
    cancelled_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t PreviewLoader::Request(PreviewRequest request) {
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    // Only the newest request is kept, so one not yet started is replaced.
    pending_ = std::move(request);
    generation = pendingGeneration_ = ++generation_;
    // The read running now is for an older selection.
    cancelled_ = true;
    // The thread starts with the first request and lives until destruction.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_all();
  return generation;
}

void PreviewLoader::Cancel() {
  // Raising generation_ makes Run drop the result of the read in progress. No wake is needed
  // because nothing is pending.
  std::lock_guard lock(mutex_);
  pending_.reset();
  ++generation_;
  cancelled_ = true;
}

void PreviewLoader::Run() {
  PreviewSource source;
  for (;;) {
    PreviewRequest request;
    uint64_t generation = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || pending_.has_value(); });
      if (stop_) return;
      request = std::move(*pending_);
      pending_.reset();
      generation = pendingGeneration_;
      // Cleared under the lock as the request is taken, so a Request made during this Load still
      // sets it and cuts the read short.
      cancelled_ = false;
    }
    // Load runs without the lock, so Request and Cancel can change the pending request and the
    // flag meanwhile.
    PreviewOutcome outcome = Load(request, &cancelled_, source);
    outcome.generation = generation;
    std::lock_guard lock(mutex_);
    // If a Request or Cancel during the read changed generation_, this outcome is dropped and the
    // loop takes whatever is pending.
    if (stop_ || generation != generation_) continue;
    // Delivered on the window's thread; dropped there if a newer request came meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, outcome = std::move(outcome)] {
          uint64_t newest;
          {
            std::lock_guard newestLock(mutex_);
            newest = generation_;
          }
          // Checked again on the window's thread, because a newer request can come after queueing.
          if (outcome.generation == newest) emit ready(outcome);
        },
        Qt::QueuedConnection);
  }
}

PreviewOutcome PreviewLoader::Load(const PreviewRequest& request,
                                   const std::atomic<bool>* cancelled, PreviewSource& source) {
  PreviewOutcome out;
  // Failed is the default, so every early return below reports a failure.
  out.kind = PreviewKind::Failed;
  if (request.identity) {
    const VolumeCheck check = CheckSameVolume(request.volume, *request.identity);
    if (check.match != VolumeMatch::Same) {
      out.failure = VolumeCheckMessage(check, *request.identity);
      return out;
    }
  }
  // One source for the previews of one volume: opened once, its MFT mapped once.
  if (!source.source || source.volume != request.volume || source.geometry != request.geometry) {
    source.source = std::make_unique<RecoverySource>(request.volume, request.geometry);
    source.volume = request.volume;
    source.geometry = request.geometry;
  }
  PreviewLimits limits;
  limits.head = kHeadBytes;
  limits.most = kPictureBytes;
  // A picture is worth reading whole; anything else shows its start.
  limits.wanted = [](std::span<const uint8_t> head, uint64_t length) -> uint64_t {
    // Asks for the whole file when the first bytes name a picture format, and only the head
    // otherwise.
    return PictureFormatOf(head).isEmpty() ? head.size() : length;
  };
  out.content = ReadContentPreview(*source.source, request.location, limits, cancelled);
  // A cancel always comes with a newer generation or with stop, so Run drops this outcome.
  if (cancelled && cancelled->load()) return out;
  const ContentPreview& content = out.content;
  if (!content.result.written()) {
    RecoverFailure failure{content.result, LocationText(request.location), {}, request.volume.path};
    // Cannot preview.
    out.failure = QStringLiteral("无法预览。\n") + RecoverFailureReason(failure);
    return out;
  }

  const std::span<const uint8_t> all(content.bytes);
  const std::span<const uint8_t> head = all.first(std::min<size_t>(all.size(), kHeadBytes));
  out.pictureFormat = PictureFormatOf(head);
  if (!out.pictureFormat.isEmpty()) {
    // The bytes are wrapped, not copied, and they stay alive in out.content while the reader runs.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(all.data()),
                                              static_cast<qsizetype>(all.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // Qt's readers refuse images past their allocation limit (128 MB).
    QImageReader reader(&buffer, out.pictureFormat.toLatin1());
    reader.setAutoTransform(true);
    out.pictureSize = reader.size();
    const QSize box = request.pictureBox.isValid() ? request.pictureBox : QSize(1024, 768);
    if (out.pictureSize.isValid() &&
        (out.pictureSize.width() > box.width() || out.pictureSize.height() > box.height())) {
      // When the picture is larger than the box, it is decoded straight to a fitting size that
      // keeps its proportions: 4032 × 3024 into 1024 × 768 gives 1024 × 768. pictureSize keeps the
      // original size for the caption.
      reader.setScaledSize(out.pictureSize.scaled(box, Qt::KeepAspectRatio));
    }
    out.picture = reader.read();
    // A picture that fails to decode falls through to the text and hex attempts.
    if (!out.picture.isNull()) {
      out.kind = PreviewKind::Picture;
      return out;
    }
  }
  const bool cut = content.length > head.size();
  if (std::optional<PreviewText> text = DecodePreviewText(head, cut)) {
    out.kind = PreviewKind::Text;
    out.text = std::move(text->text);
    out.encoding = text->encoding;
  } else {
    out.kind = PreviewKind::Hex;
  }
  // Text and hex keep only the head, with the held ranges clipped to match, so HexView never marks
  // bytes it lacks.
  out.content.bytes.resize(head.size());
  out.content.heldByOthers = Within(content.heldByOthers, head.size());
  return out;
}

PreviewPane::PreviewPane(QWidget* parent) : QFrame(parent), loader_(this) {
  setObjectName("pnlPreview");
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  lblInfo = new QLabel(this);
  lblInfo->setObjectName("lblPreviewInfo");
  // Plain text, so a file name is never read as rich text.
  lblInfo->setTextFormat(Qt::PlainText);
  lblBanner = new QLabel(this);
  lblBanner->setObjectName("lblPreviewBanner");
  QFont bold = lblBanner->font();
  bold.setBold(true);
  lblBanner->setFont(bold);
  QPalette red = lblBanner->palette();
  red.setColor(QPalette::WindowText, QColor(200, 0, 0));
  lblBanner->setPalette(red);
  lblBanner->hide();
  top->addWidget(lblInfo, 1);
  top->addWidget(lblBanner);
  layout->addLayout(top);

  stack = new QStackedWidget(this);
  lblNothing = new QLabel(QString::fromUtf8(kNothing), stack);
  lblNothing->setAlignment(Qt::AlignCenter);
  lblNothing->setWordWrap(true);
  lblNothing->setTextFormat(Qt::PlainText);
  imgPicture = new QLabel(stack);
  imgPicture->setAlignment(Qt::AlignCenter);
  imgPicture->setMinimumSize(1, 1);
  // The ignored size policy keeps a large pixmap from growing the pane; FitPicture scales the
  // picture to the room instead.
  imgPicture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  txtText = new QPlainTextEdit(stack);
  txtText->setReadOnly(true);
  txtText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  hexBytes = new HexView(stack);
  for (QWidget* page : std::initializer_list<QWidget*>{lblNothing, imgPicture, txtText, hexBytes})
    stack->addWidget(page);
  layout->addWidget(stack, 1);

  connect(&loader_, &PreviewLoader::ready, this, &PreviewPane::Put);
}

void PreviewPane::ShowNothing() {
  loader_.Cancel();
  generation_ = 0;
  kind_ = PreviewKind::Nothing;
  caption_.clear();
  picture_ = QImage();
  lblInfo->clear();
  lblBanner->hide();
  lblNothing->setText(QString::fromUtf8(kNothing));
  stack->setCurrentWidget(lblNothing);
}

void PreviewPane::ShowRow(const TResultRow& row, const PreviewRequest& request) {
  // A row already loading or shown is not read again. A row that failed, or one shown after
  // ShowNothing, is retried.
  if (caption_ == row.caption && kind_ != PreviewKind::Nothing && kind_ != PreviewKind::Failed)
    return;
  PreviewRequest asked = request;
  // The room is in device pixels: 800 × 600 at ratio 2 asks for 1600 × 1200.
  asked.pictureBox = stack->size() * devicePixelRatioF();
  generation_ = loader_.Request(std::move(asked));
  kind_ = PreviewKind::Loading;
  caption_ = row.caption;
  name_ = row.name;
  // Name and state are kept for Put, which runs once the outcome arrives.
  state_ = StateOf(row);
  picture_ = QImage();
  lblInfo->setText(name_);
  lblBanner->hide();
  lblNothing->setText(QStringLiteral("正在读取…"));  // reading...
  stack->setCurrentWidget(lblNothing);
}

void PreviewPane::Put(const PreviewOutcome& outcome) {
  // Outcomes of earlier requests are ignored.
  if (outcome.generation != generation_) return;
  kind_ = outcome.kind;
  const ContentPreview& content = outcome.content;
  // What the scan found, and what the bitmap says of the bytes read now.
  QStringList banner;
  if (state_ == RowState::Overwritten) {
    banner << QStringLiteral("此文件的内容已全部被覆盖");  // all of this file was overwritten
  } else if (state_ == RowState::Partial || !content.heldByOthers.empty()) {
    banner << QStringLiteral("此文件部分内容已被覆盖");
  }
  if (content.result.zeroFilled > 0)
    banner << QStringLiteral("此文件部分内容无法读取");  // part of this file could not be read
  lblBanner->setText(banner.join(QStringLiteral("；")));
  // Hidden on failure, where the failure text takes the content's place.
  lblBanner->setVisible(!banner.isEmpty() && kind_ != PreviewKind::Failed);

  const bool cut = content.length > content.bytes.size();
  QString info = name_ + QStringLiteral("：");
  switch (kind_) {
    case PreviewKind::Picture:
      picture_ = outcome.picture;
      // Picture (JPEG, 4032 × 3024)
      info += QStringLiteral("图片（%1，%2 × %3）")
                  .arg(outcome.pictureFormat.toUpper())
                  .arg(outcome.pictureSize.width())
                  .arg(outcome.pictureSize.height());
      stack->setCurrentWidget(imgPicture);
      FitPicture();
      break;
    case PreviewKind::Text:
      info += QStringLiteral("文本（%1）").arg(outcome.encoding);  // text (encoding)
      txtText->setPlainText(outcome.text);
      stack->setCurrentWidget(txtText);
      break;
    case PreviewKind::Hex:
      info += QStringLiteral("十六进制");  // hexadecimal
      if (!content.heldByOthers.empty())
        info += QStringLiteral("，红色部分现由其他文件占用");  // red: held by other files now
      hexBytes->SetBytes(QByteArray(reinterpret_cast<const char*>(content.bytes.data()),
                                    static_cast<qsizetype>(content.bytes.size())),
                         content.heldByOthers);
      stack->setCurrentWidget(hexBytes);
      break;
    case PreviewKind::Failed:
      // Drops the trailing colon, because no description follows it.
      info.chop(1);
      lblNothing->setText(outcome.failure);
      stack->setCurrentWidget(lblNothing);
      break;
    case PreviewKind::Nothing:
    case PreviewKind::Loading:
      break;
  }
  if (kind_ != PreviewKind::Failed) {
    // the size, and that only its start is shown
    info += QStringLiteral("，共 %1").arg(SizeText(content.length));
    // A picture asks for its whole file, so the note that only the start is shown is left off for
    // it.
    if (cut && kind_ != PreviewKind::Picture) info += QStringLiteral("，只显示前 64 KB");
  }
  lblInfo->setText(info);
  emit shown();
}

void PreviewPane::FitPicture() {
  if (picture_.isNull()) return;
  // The page's room (a page not shown yet has no size of its own).
  const QSize room = stack->contentsRect().size();
  QImage shown = picture_;
  // Only shrinks: a picture smaller than the room shows at its own size.
  if (picture_.width() > room.width() || picture_.height() > room.height())
    shown = picture_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  imgPicture->setPixmap(QPixmap::fromImage(shown));
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // Only the picture page depends on the pane's size.
  if (kind_ == PreviewKind::Picture) FitPicture();
}

}  // namespace tovrin
