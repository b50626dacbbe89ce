#pragma once

// Whether the update check may offer to replace the running program. A
// program installed by the Debian package is updated by the package manager,
// and one in a directory its user cannot write is someone else's to update.

#include <string>

namespace tovrin {

struct ProgramPlace {
  std::string path;       // the executable, as the system names it (bytes)
  bool packaged = false;  // built for the Debian package (TOVRIN_PACKAGED)
};

// This process's executable and how it was built.
ProgramPlace RunningProgram();

// False for the package's build and for a program whose directory the user
// cannot write; true otherwise.
bool UpdateMayReplace(const ProgramPlace& program);

}  // namespace tovrin
