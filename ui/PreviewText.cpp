#include "ui/PreviewText.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QStringDecoder>

namespace tovrin {

namespace {

// Text has no NUL, and control characters other than tab, line ends, form
// feed and escape are rare in it.
bool ReadsAsText(const QString& text) {
  if (text.isEmpty()) return true;
  qsizetype controls = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == 0) return false;
    if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f' && u != 0x1B) ++controls;
    if (u == 0xFFFD) ++controls;  // what a decoder makes of bytes it cannot read
  }
  return controls * 50 <= text.size();  // at most 2 %
}

// Decodes with the named encoding; nullopt when the bytes break it (a
// character cut at the end of a cut content aside).
std::optional<QString> Decode(const char* encoding, std::span<const uint8_t> bytes, bool cut) {
  QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
  if (!decoder.isValid()) return std::nullopt;
  // A character needs at most four bytes: try the whole, then without a
  // broken tail of up to three bytes.
  for (size_t drop = 0; drop <= (cut ? std::min<size_t>(3, bytes.size()) : 0); ++drop) {
    QStringDecoder fresh(encoding, QStringConverter::Flag::Stateless);
    const QByteArray chunk(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<qsizetype>(bytes.size() - drop));
    QString text = fresh.decode(chunk);
    if (!fresh.hasError()) return text;
  }
  return std::nullopt;
}

std::optional<PreviewText> As(const char* encoding, std::span<const uint8_t> bytes, bool cut) {
  std::optional<QString> text = Decode(encoding, bytes, cut);
  if (!text || !ReadsAsText(*text)) return std::nullopt;
  return PreviewText{*text, QString::fromLatin1(encoding)};
}

}  // namespace

std::optional<PreviewText> DecodePreviewText(std::span<const uint8_t> bytes, bool cut) {
  const auto startsWith = [&bytes](std::initializer_list<uint8_t> mark) {
    return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
  };
  if (startsWith({0xEF, 0xBB, 0xBF})) return As("UTF-8", bytes.subspan(3), cut);
  if (startsWith({0xFF, 0xFE})) return As("UTF-16LE", bytes.subspan(2), cut);
  if (startsWith({0xFE, 0xFF})) return As("UTF-16BE", bytes.subspan(2), cut);
  if (bytes.empty()) return PreviewText{QString(), QStringLiteral("UTF-8")};

  if (auto utf8 = As("UTF-8", bytes, cut)) return utf8;
  // UTF-16 without a mark: the ASCII characters of most text leave a zero
  // byte in every pair, on one side.
  size_t zeroEven = 0, zeroOdd = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    zeroEven += bytes[i] == 0;
    zeroOdd += bytes[i + 1] == 0;
  }
  const size_t pairs = bytes.size() / 2;
  if (pairs > 0 && zeroOdd * 3 >= pairs && zeroEven * 20 < pairs) {
    if (auto le = As("UTF-16LE", bytes, cut)) return le;
  }
  if (pairs > 0 && zeroEven * 3 >= pairs && zeroOdd * 20 < pairs) {
    if (auto be = As("UTF-16BE", bytes, cut)) return be;
  }
  return As("GB18030", bytes, cut);
}

QString PictureFormatOf(std::span<const uint8_t> head) {
  if (head.empty()) return {};
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(head.data()),
                                             static_cast<qsizetype>(head.size()));
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  return QString::fromLatin1(QImageReader::imageFormat(&buffer));
}

}  // namespace tovrin
