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

CliResult RunCli(const std::vector<std::string>& args);
// The same, run through `wrapper` (a command line such as "setpriv --reuid=...").
CliResult RunCliThrough(const std::string& wrapper, const std::vector<std::string>& args);

}  // namespace tovrin::test
