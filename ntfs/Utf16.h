#pragma once

// Names as the volume records them (UTF-16LE) and as the rest of the code
// prints them (UTF-8).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tovrin {

// Up to codeUnits UTF-16LE code units from offset, as recorded (unpaired
// surrogates kept); cut at the last whole unit inside the bytes.
std::u16string ReadUtf16(std::span<const uint8_t> bytes, size_t offset, size_t codeUnits);
// UTF-8 with unpaired surrogates replaced by U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace tovrin
