#pragma once

// Runs tovrin-cli with arguments and collects its exit code and output.

#include <string>
#include <vector>

namespace tovrin::test {

struct CliResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Under the C.UTF-8 locale: the CLI's summary lines are English there.
CliResult RunCli(const std::vector<std::string>& args);
// The same under another locale (LC_ALL), such as "zh_CN.UTF-8".
CliResult RunCliInLocale(const std::string& locale, const std::vector<std::string>& args);

// Tab-separated text as lines of fields; a line ending in a tab ends in an
// empty field.
std::vector<std::vector<std::string>> TabSeparatedLines(const std::string& text);
// The same, run through `wrapper` (a command line such as "setpriv --reuid=...").
CliResult RunCliThrough(const std::string& wrapper, const std::vector<std::string>& args);
// `program` (a copy of tovrin-cli) run through `wrapper`.
CliResult RunProgramThrough(const std::string& program, const std::string& wrapper,
                            const std::vector<std::string>& args);

}  // namespace tovrin::test
