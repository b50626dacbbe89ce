// tovrin-cli --help and --version, and the manual page that documents the usage.

#include <gtest/gtest.h>

#include <cctype>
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

TEST(CliUsage, EachCommandSaysWhatItDoesAndWhatEachOptionMeans) {
  // Every command the usage lists has its help, which names each argument
  // and option of its usage line with a line on what it does.
  const std::string usage = RunCli({"--help"}).out;
  const std::regex command("\n  tovrin-cli ([a-z]+) ([^\n]*)");
  int commands = 0;
  for (std::sregex_iterator i(usage.begin(), usage.end(), command), end; i != end; ++i) {
    const std::string name = (*i)[1], arguments = (*i)[2];
    SCOPED_TRACE(name);
    ++commands;
    const auto help = RunCli({name, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: tovrin-cli " + name + " " + arguments + "\n", 0), 0u)
        << help.out;
    // The arguments and options, an option's value with it: "--match TEXT";
    // "(VOLUME | --from-scan FILE)" names two.
    std::istringstream words(std::regex_replace(arguments, std::regex("[\\[\\]()|]"), " "));
    std::vector<std::string> items;
    for (std::string w; words >> w;) {
      if (!items.empty() && items.back().starts_with("--") && std::isupper(w[0]) &&
          !w.ends_with("...") && items.back().find(' ') == std::string::npos) {
        items.back() += " " + w;
      } else {
        items.push_back(w);
      }
    }
    for (const std::string& item : items) {
      // "  --match TEXT     the files whose row matches ..."
      const std::string line = "\n  " + item + " ";
      const size_t at = help.out.find(line);
      ASSERT_NE(at, std::string::npos) << item << " in\n" << help.out;
      const size_t text = help.out.find_first_not_of(' ', at + line.size());
      EXPECT_TRUE(std::islower(help.out[text])) << item << " has a line on what it does";
    }
  }
  EXPECT_EQ(commands, 5);

  const struct {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{"recover", "disk.img", "out", "--help"}, true},
      {{"scan", "-h"}, true},
      // The value of an option is not a request for help.
      {{"recover", "/nonexistent.img", "out", "--match", "--help"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto result = RunCli(c.args);
    EXPECT_EQ(result.exitCode == 0 && result.out.starts_with("usage: "), c.help) << result.err;
  }
}

}  // namespace
}  // namespace tovrin
