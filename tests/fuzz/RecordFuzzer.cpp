// One file record, as it lies on the volume: the fixup (512-byte and 4 KiB
// sectors), the header check, the attribute walk and what the scan and the
// recovery read out of each attribute.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/uNTFS.h"
#include "scan/RowTexts.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tovrin;

bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

bool Same(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || a.data() == b.data());
}

void CheckAttribute(std::span<const uint8_t> record, std::span<const uint8_t> attribute) {
  const uint32_t type = TypeCodeOf(attribute);
  FUZZ_CHECK(type != kEndOfAttributes);
  const auto value = ResidentValue(attribute);
  FUZZ_CHECK(value.empty() || Inside(value, attribute));
  (void)NameSpaceOf(record, attribute);
  std::vector<DataRun> runs;
  const bool decoded = DecodeAttributeRuns(attribute, runs);
  FUZZ_CHECK(!decoded || IsNonResident(attribute));
  (void)DataSizeOf(attribute);
  if (type == kFileName) (void)FileNameOf(attribute);
  if (type == kAttributeList) {
    const auto entries = ParseAttributeList(value);
    FUZZ_CHECK(entries.size() <= value.size() / list_entry::kMinimumLength);
  }
  // The list names attributes by type and id: this one, or one before it.
  const auto id = ReadU16(attribute, attribute_field::kAttributeId);
  if (id && ReadU8(attribute, attribute_field::kAttributeNameLength) == uint8_t{0}) {
    const auto byId = FindAttributeById(record, type, *id);
    FUZZ_CHECK(!byId.empty() && byId.data() <= attribute.data());
  }
}

// The walk of a checked record: every attribute inside the attribute area,
// each step forward, so the walk ends.
void WalkChecked(const CheckedRecord& record) {
  const auto area = record.Attributes();
  FUZZ_CHECK(Inside(area, record.Bytes()));
  FUZZ_CHECK(area.data() - record.Bytes().data() >= ptrdiff_t{record_field::kHeaderEnd});
  AttributeWalker walker(record);
  const uint8_t* last = nullptr;
  size_t steps = 0;
  for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next()) {
    FUZZ_CHECK(Inside(attribute, area));
    FUZZ_CHECK(attribute.size() >= 8);
    FUZZ_CHECK(last == nullptr || attribute.data() >= last + 16);
    last = attribute.data();
    FUZZ_CHECK(++steps <= area.size() / 16 + 1);
    CheckAttribute(record.Bytes(), attribute);
  }
  FUZZ_CHECK(BaseRecordOf(record.Bytes()) == record.BaseRecord());
  (void)IsDeletedExtensionOf(record.Bytes(), record.BaseRecord());
}

// FindAttribute in its three forms gives one answer.
void FindEveryWay(std::span<const uint8_t> bytes, const std::optional<CheckedRecord>& record) {
  TDynamicCharArray array;
  FUZZ_CHECK(array.SetLength(static_cast<int32_t>(bytes.size())) || bytes.empty());
  std::copy(bytes.begin(), bytes.end(), array.Data());
  for (const uint32_t type :
       {kStandardInformation, kAttributeList, kFileName, kData, kVolumeName}) {
    for (const bool skipDos : {false, true}) {
      const auto found = FindAttributeSpan(bytes, type, skipDos);
      FUZZ_CHECK(found.empty() || (Inside(found, bytes) && TypeCodeOf(found) == type));
      if (record && HasFileSignature(bytes)) {
        FUZZ_CHECK(Same(found, FindAttributeSpan(*record, type, skipDos)));
      }
      TDynamicCharArray copy;
      FindAttribute(array, type, skipDos, copy);
      FUZZ_CHECK(std::ranges::equal(copy.Bytes(), found));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Records are at most 2 MiB; anything larger only slows the fuzzer.
  if (size > tovrin::kMaxUnitSize) return 0;
  for (const uint32_t sector : {512u, 4096u}) {
    const TDISK_INFORMATION geometry{static_cast<uint32_t>(size), 4096, sector, 4096 / sector};
    std::vector<uint8_t> record(data, data + size);
    TDynamicCharArray array;
    if (array.SetLength(static_cast<int32_t>(size))) std::copy(data, data + size, array.Data());
    const bool repaired = FixupRecord(std::span<uint8_t>(record), geometry);
    FUZZ_CHECK(FixupRecord(array, geometry) == repaired);
    FUZZ_CHECK(std::ranges::equal(array.Bytes(), record));

    // A record that fails its fixup is passed over by every reader, but its
    // bytes are still walked as a plain buffer where a value holds attributes.
    const std::span<const uint8_t> bytes = record;
    const std::optional<CheckedRecord> checked = CheckedRecord::Of(bytes);
    if (checked) {
      FUZZ_CHECK(HasFileSignature(bytes));
      WalkChecked(*checked);
    }
    FindEveryWay(bytes, checked);
  }
  return 0;
}
