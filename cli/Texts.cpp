// Words tovrin-cli prints in more than one command: the summary lines info
// and scan print, all in one language (Chinese under a Chinese locale, the
// window's own words; English under any other), and the line of a file
// written.

#include <cstdlib>
#include <string_view>

#include "cli/Commands.h"
#include "ntfs/BootSector.h"

namespace tovrin::cli {

bool ChineseLocale() {
  // The variables that choose the language of messages, in the order the C
  // library takes them.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string_view(value).starts_with("zh");
  }
  return false;
}

std::vector<std::string> VolumeSummaryLines(const BootSector& boot, const std::string& label) {
  if (ChineseLocale()) {
    const VolumeSummaryTexts texts = SummaryTextsOf(boot, label);
    return {texts.name, texts.serial, texts.size, texts.mftLocation};
  }
  return {"Label: " + label, "Serial number: " + SerialText(VolumeSerialOf(boot)),
          "Size: " + std::to_string(VolumeSizeMB(boot)) + " MB",
          "MFT location: " + LocationText(MftOffsetOf(boot))};
}

std::vector<std::string> GeometryLines(const TDISK_INFORMATION& geometry) {
  const bool chinese = ChineseLocale();
  const struct {
    const char* english;
    const char* chinese;
    uint32_t value;
  } fields[] = {
      // Bytes per file record, per cluster, per sector; sectors per cluster.
      {"BytesPerFileRecord", "每个文件记录字节数", geometry.BytesPerFileRecord},
      {"BytesPerCluster", "每簇字节数", geometry.BytesPerCluster},
      {"BytesPerSector", "每扇区字节数", geometry.BytesPerSector},
      {"SectorsPerCluster", "每簇扇区数", geometry.SectorsPerCluster},
  };
  std::vector<std::string> lines;
  for (const auto& f : fields)
    lines.push_back(std::string(chinese ? f.chinese : f.english) + ": " + std::to_string(f.value));
  return lines;
}

std::vector<std::string> MftSummaryLines(int64_t mftBytes, int64_t records) {
  if (ChineseLocale())
    return {"MFT大小 : " + std::to_string(mftBytes) + " Byte",
            "文件数量 : " + std::to_string(records)};
  return {"MFT size: " + std::to_string(mftBytes) + " bytes",
          "Records: " + std::to_string(records)};
}

std::string NotALocationText(const std::string& text) {
  return text + ": not a location (0x and hexadecimal digits, as tovrin-cli scan lists them)";
}

std::string WrittenText(const std::string& target, const RecoverResult& result,
                        uint64_t lostClusters, uint64_t clusters) {
  std::string lacks = IncompleteText(result);
  if (lostClusters > 0) {
    if (!lacks.empty()) lacks += "; ";
    lacks += "other files hold " + std::to_string(lostClusters) + " of its " +
             std::to_string(clusters) + (clusters == 1 ? " cluster" : " clusters");
  }
  return lacks.empty() ? target : target + " (" + lacks + ")";
}

}  // namespace tovrin::cli
