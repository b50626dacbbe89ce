#pragma once

// How the preview tells what the first bytes of a file are: a picture that
// Qt's image readers know (by its content, whatever its name), text in one
// of the encodings a Chinese user meets, or neither (shown as hex).

#include <QString>
#include <cstdint>
#include <optional>
#include <span>

namespace tovrin {

struct PreviewText {
  QString text;
  QString encoding;  // "UTF-8", "UTF-16LE", "UTF-16BE", "GB18030"
};

// The bytes as text when they read as text: a byte order mark; else valid
// UTF-8 (plain ASCII included); else UTF-16 without a mark, told by the
// zero bytes of its ASCII letters; else GB18030. Text holds no NUL and few
// other control characters. `cut`: the bytes are the first part of a
// longer content, so a character broken at their end is dropped, not held
// against them. nullopt for anything else.
std::optional<PreviewText> DecodePreviewText(std::span<const uint8_t> bytes, bool cut);

// The image format Qt's readers find in the bytes ("jpeg", "png"...);
// empty when none does.
QString PictureFormatOf(std::span<const uint8_t> head);

}  // namespace tovrin
