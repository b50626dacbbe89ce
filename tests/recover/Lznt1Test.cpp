#include "recover/Lznt1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::Bytes;
using test::HexBytes;

struct Lznt1Case {
  const char* name;
  Bytes in;
  bool ok;
  std::string prefix;  // expected start of the unit; the rest up to prefixAt is zeros
  size_t prefixAt = 0;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes StoredChunk() {
  Bytes chunk = HexBytes("FF 3F");
  for (int i = 0; i < 4096; ++i) chunk.push_back(static_cast<uint8_t>('a' + i % 26));
  return chunk;
}

std::string Alphabet(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(Lznt1, DecodesUnits) {
  const std::vector<Lznt1Case> cases = {
      {"stored chunk", StoredChunk(), true, Alphabet(4096)},
      // 'a' then a back reference of offset 1 and length 18 that overlaps itself
      {"overlapping reference", HexBytes("03 B0 02 61 0F 00"), true, std::string(19, 'a')},
      // After 17 bytes the token has 11 length bits: 0x8000 is offset 17,
      // length 3 ("ABC"); read with 12 length bits it would be offset 9 ("IJK").
      {"offset width grows with the position",
       Cat({HexBytes("15 B0 00"), Text("ABCDEFGH"), HexBytes("00"), Text("IJKLMNOP"),
            HexBytes("02"), Text("Q"), HexBytes("00 80")}),
       true, "ABCDEFGHIJKLMNOPQABC"},
      // a short chunk stands for a whole 4096 bytes: the next starts after it
      {"second chunk starts at 4096", Cat({HexBytes("03 B0 02 61 0F 00 03 B0 02 62 0F 00")}), true,
       std::string(19, 'a') + std::string(4096 - 19, '\0') + std::string(19, 'b')},
      {"zero header ends the unit", HexBytes("00 00 03 B0 02 61 0F 00"), true, ""},
      {"header without signature", HexBytes("03 80 02 61 0F 00"), false, ""},
      {"reference before any byte", HexBytes("03 B0 01 00 00 00"), false, ""},
      {"reference before the chunk's start", HexBytes("03 B0 02 61 00 10"), false, ""},
      {"chunk past the input", HexBytes("10 B0 02 61 0F 00"), false, ""},
  };
  for (const Lznt1Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(16384, 0xEE);
    ASSERT_EQ(Lznt1Decompress(c.in, out), c.ok);
    if (!c.ok) continue;
    const std::string got(out.begin(), out.begin() + static_cast<ptrdiff_t>(c.prefix.size()));
    EXPECT_EQ(got, c.prefix);
    for (size_t i = c.prefix.size(); i < out.size(); ++i) {
      if (out[i] != 0) FAIL() << "byte " << i << " is not zero";
    }
  }
}

}  // namespace
}  // namespace tovrin
