/*
 * Runs a command-line program through the shell and returns its exit code, standard output and
 * standard error, and splits tab-separated output into fields. Every public runner only chooses
 * the wrapper, the locale and the program, then calls RunCliAs. RunCliAs builds one shell command,
 * sends both streams to temporary files for this run, reads them back and deletes them.
 */
#include "tests/cli/CliRunner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tovrin::test {

namespace {

// Wraps the text in single quotes and turns each quote inside it into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

CliResult RunCliAs(const std::string& wrapper, const std::string& locale,
                   const std::vector<std::string>& args, const std::string& program);

}  // namespace

CliResult RunCli(const std::vector<std::string>& args) { return RunCliThrough("", args); }

CliResult RunCliInLocale(const std::string& locale, const std::vector<std::string>& args) {
  return RunCliAs("", locale, args, TOVRIN_CLI);
}

CliResult RunCliThrough(const std::string& wrapper, const std::vector<std::string>& args) {
  return RunCliAs(wrapper, "C.UTF-8", args, TOVRIN_CLI);
}

CliResult RunProgramThrough(const std::string& program, const std::string& wrapper,
                            const std::vector<std::string>& args) {
  return RunCliAs(wrapper, "C.UTF-8", args, program);
}

namespace {

CliResult RunCliAs(const std::string& wrapper, const std::string& locale,
                   const std::vector<std::string>& args, const std::string& program) {
  // The process id and this counter give each call its own pair of file names, even when test
  // processes run side by side.
  static int runs = 0;
  const char* dir = std::getenv("TMPDIR");
  const std::string base = std::string(dir && *dir ? dir : "/tmp") + "/tovrin-cli-" +
                           std::to_string(::getpid()) + "-" + std::to_string(++runs);
  // A command that waits forever fails the test instead of hanging it (124).
  std::string command = wrapper + " env LC_ALL=" + Quoted(locale) +
                        " LANG= LC_MESSAGES=" + " timeout 60 " + Quoted(program);
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " >" + Quoted(base + ".out") + " 2>" + Quoted(base + ".err");
  const int status = std::system(command.c_str());
  CliResult result;
  // A child killed by a signal has no exit code and gives -1; a timeout gives 124.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = Slurp(base + ".out");
  result.err = Slurp(base + ".err");
  ::unlink((base + ".out").c_str());
  ::unlink((base + ".err").c_str());
  return result;
}

}  // namespace

std::vector<std::vector<std::string>> TabSeparatedLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string x; std::getline(f, x, '\t');) fields.push_back(x);
    // getline yields no field after a trailing tab, so one is added: "a\tb\t" gives {"a", "b",
    // ""}. An empty line gives no fields.
    if (!line.empty() && line.back() == '\t') fields.push_back("");
    lines.push_back(fields);
  }
  return lines;
}

}  // namespace tovrin::test
