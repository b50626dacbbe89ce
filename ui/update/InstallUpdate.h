#pragma once

// Puts a verified new executable in place in the working directory without
// ever leaving a partial file or losing the running one.

#include <QByteArray>

namespace tovrin {

inline constexpr char kExecutableName[] = "tovrin";
inline constexpr char kBackupName[] = "tovrin.old";

enum class InstallResult {
  Installed,     // "tovrin.old" holds the previous file (if there was one), "tovrin" the new one
  BackupExists,  // "tovrin.old" was already there: nothing changed
  Failed,        // nothing changed
};

// Writes content to a temporary file beside "tovrin", makes it executable,
// renames "tovrin" to "tovrin.old" and the temporary file to "tovrin", both
// without replacing an existing name. Any failure undoes the steps before it.
InstallResult InstallExecutable(const QByteArray& content);

}  // namespace tovrin
