/*
 * MakeContainers turns a raw image into container formats (E01, VHD, VHDX, VMDK, QCOW2 and split
 * pieces) by running external tools through the shell, keeping only the outputs whose command
 * succeeded. HaveTool probes for ewfacquire and qemu-img first; when one is absent its kinds are
 * skipped and its name goes to `missing`. Both split kinds are always attempted, with no probe.
 * RunShell underlies the probes and every conversion.
 */
#include "tests/support/Containers.h"

#include "tests/support/LoopDevice.h"

#include <sys/wait.h>

#include <cstdlib>

namespace tovrin::test {

namespace {

bool HaveTool(const std::string& name) {
  // `command -v` exits nonzero when the name is not found, so the probe is true only for a tool
  // the shell can run.
  return RunShell("command -v " + name + " >/dev/null 2>&1");
}

}  // namespace

bool RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  // std::system gives -1 when no shell could be started, and WIFEXITED rules out a child ended by
  // a signal, so only a normal exit with code 0 counts.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<MadeContainer> MakeContainers(const std::string& image, const std::string& dir,
                                          std::vector<std::string>* missing) {
  std::vector<MadeContainer> made;
  const std::string in = ShellQuoted(image);
  auto at = [&dir](const std::string& name) { return dir + "/" + name; };
  auto add = [&made](const std::string& kind, const std::string& path, const std::string& command) {
    // Output is discarded and a failing command skips its kind without error, so `made` holds only
    // containers whose tool reported success.
    if (RunShell(command + " >/dev/null 2>&1")) made.push_back({kind, path});
  };
  if (HaveTool("ewfacquire")) {
    // Uncompressed in 1 MiB segments, so that a small volume spans several;
    // and compressed, in one.
    RunShell("mkdir -p " + ShellQuoted(at("ewf")) + " " + ShellQuoted(at("ewfz")));
    add("E01, 1 MiB segments", at("ewf/image.E01"),
        "ewfacquire -u -q -c none -S 1MiB -t " + ShellQuoted(at("ewf/image")) + " " + in);
    add("E01, compressed", at("ewfz/image.E01"),
        "ewfacquire -u -q -c best -t " + ShellQuoted(at("ewfz/image")) + " " + in);
  } else if (missing) {
    missing->push_back("ewfacquire");
  }
  if (HaveTool("qemu-img")) {
    const struct {
      const char* kind;
      const char* name;
      const char* options;
    } kinds[] = {
        {"VHD, dynamic", "image.vhd", "-O vpc"},
        {"VHD, fixed", "fixed.vhd", "-O vpc -o subformat=fixed"},
        {"VHDX", "image.vhdx", "-O vhdx"},
        {"VMDK, sparse", "image.vmdk", "-O vmdk"},
        {"VMDK, descriptor and flat extent", "flat.vmdk", "-O vmdk -o subformat=monolithicFlat"},
        {"VMDK, descriptor and 2 GB sparse extents", "split.vmdk",
         "-O vmdk -o subformat=twoGbMaxExtentSparse"},
        {"QCOW2", "image.qcow2", "-O qcow2"},
        {"QCOW2, compressed", "packed.qcow2", "-O qcow2 -c"},
    };
    // Each kind's file name serves both as the recorded path and as qemu-img's output argument, so
    // the two always agree.
    for (const auto& k : kinds)
      add(k.kind, at(k.name),
          std::string("qemu-img convert -q ") + k.options + " " + in + " " +
              ShellQuoted(at(k.name)));
  } else if (missing) {
    missing->push_back("qemu-img");
  }
  // Pieces of 3000000 bytes get letter suffixes aa, ab and so on; the first piece is the one to
  // open.
  add("split, NAME.aa", at("image.aa"), "split -b 3000000 " + in + " " + ShellQuoted(at("image.")));
  // Pieces of 1 MiB get three-digit numeric suffixes starting at 001 rather than 000.
  add("split, NAME.001", at("image.001"),
      "split -b 1M -d -a 3 --numeric-suffixes=1 " + in + " " + ShellQuoted(at("image.")));
  return made;
}

}  // namespace tovrin::test
