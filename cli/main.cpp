// tovrin-cli: the command-line companion of the window.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "recover/TargetFile.h"

namespace tovrin::cli {

void PrintError(const std::string& message) {
  std::fprintf(stderr, "tovrin-cli: %s\n", message.c_str());
}

// Stops at the first argument that looks like an option, reports it with the usage line and
// returns true so the caller can stop; arguments that are not options pass.
bool RefuseOptions(Arguments args, const std::string& usageLine) {
  for (const std::string& arg : args) {
    if (!IsOption(arg)) continue;
    PrintError("unknown option " + arg);
    PrintError(usageLine);
    return true;
  }
  return false;
}

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage:\n");
  for (const Command& command : kCommands)
    std::fprintf(out, "  tovrin-cli %s %s\n", command.name, command.usage);
  std::fprintf(out, "  tovrin-cli --help | --version\n");
  std::fprintf(out,
               "tovrin-cli COMMAND --help says what a command does and what each option means.\n");
}

}  // namespace
}  // namespace tovrin::cli

int main(int argc, char** argv) {
  using namespace tovrin::cli;
  // Skips argv[0], the program name, when there is one; with argc 0 the range is empty, so the
  // usage goes to stderr and the exit code is kUsage.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    PrintUsage(args.empty() ? stderr : stdout);
    return args.empty() ? kUsage : 0;
  }
  if (args[0] == "--version") {
    std::printf("tovrin-cli %s\n", TOVRIN_VERSION);
    return 0;
  }
  if (IsOption(args[0])) {
    PrintError("unknown option " + args[0]);
    PrintUsage(stderr);
    return kUsage;
  }
  // Ctrl-C in the middle of a restore onto a FAT stick must not leave a
  // half-written temporary file there.
  tovrin::RemoveTemporaryFileOnSignals();
  // The first command whose name equals the first argument runs on the rest of the arguments.
  // Asking for help after a command name prints that command's help instead, and gives kFailed
  // when that printing reports failure.
  for (const Command& command : kCommands) {
    if (args[0] != command.name) continue;
    const Arguments rest = Arguments(args).subspan(1);
    if (AsksForHelp(rest)) return PrintCommandHelp(command.name) ? 0 : kFailed;
    return command.run(rest);
  }
  PrintError("unknown command '" + args[0] + "' (try --help)");
  return kUsage;
}
