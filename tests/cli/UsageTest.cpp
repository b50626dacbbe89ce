// tovrin-cli --help and --version, and the manual page that documents the usage.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/cli/CliRunner.h"

namespace tovrin {
namespace {

using test::RunCli;

TEST(CliUsage, HelpAndVersionGoToStdout) {
  const struct {
    const char* argument;
    const char* out;  // the start of standard output
  } cases[] = {
      {"--version", "tovrin-cli 1.2.0.0\n"},
      {"--help", "usage:\n  tovrin-cli info VOLUME"},
      {"-h", "usage:\n  tovrin-cli info VOLUME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const auto result = RunCli({c.argument});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
  }
}

// roff writes a command-line hyphen as "\-".
std::string InRoff(const std::string& word) {
  return std::regex_replace(word, std::regex("-"), "\\-");
}

TEST(CliUsage, ManualPageNamesEveryCommandAndOption) {
  std::ifstream in(TOVRIN_CLI_MANUAL);
  ASSERT_TRUE(in) << TOVRIN_CLI_MANUAL;
  std::stringstream page;
  page << in.rdbuf();
  const std::string usage = RunCli({"--help"}).out;

  const std::regex command("\n  tovrin-cli ([a-z]+)");
  const std::regex option("[ [](--?[a-z][a-z-]*)");
  int found = 0;
  for (std::sregex_iterator i(usage.begin(), usage.end(), command), end; i != end; ++i, ++found) {
    EXPECT_NE(page.str().find(".B tovrin-cli " + (*i)[1].str() + "\n"), std::string::npos)
        << "the synopsis lacks the command " << (*i)[1];
  }
  for (std::sregex_iterator i(usage.begin(), usage.end(), option), end; i != end; ++i, ++found) {
    EXPECT_NE(page.str().find(InRoff((*i)[1].str())), std::string::npos)
        << "the page lacks the option " << (*i)[1];
  }
  EXPECT_GT(found, 6) << usage;
}

}  // namespace
}  // namespace tovrin
