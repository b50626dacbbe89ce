#pragma once

// Starting Tovrin again with administrator rights through pkexec (polkit),
// for a user who cannot read disks.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace tovrin {

// pkexec's exit codes when the program never ran: the user dismissed the
// dialog, or was not authorized (or pkexec failed).
inline constexpr int kPkexecDismissed = 126;
inline constexpr int kPkexecNotAuthorized = 127;

struct RelaunchCommand {
  QString program;  // pkexec
  QStringList arguments;
};

// The command that runs `self` as root with the image arguments (made
// absolute: pkexec starts the program in another directory); nullopt without
// pkexec. The installed program, whose polkit action keeps the display, is
// run as it is; any other copy through env with the display's variables,
// which pkexec would otherwise clear.
std::optional<RelaunchCommand> AdministratorRelaunch(const QString& pkexec, const QString& self,
                                                     bool actionInstalled,
                                                     const QStringList& images,
                                                     const QProcessEnvironment& environment);

// The same for this process: pkexec from PATH, this executable, and whether
// it is the installed one with its polkit action in place.
std::optional<RelaunchCommand> AdministratorRelaunch(const QStringList& images);

// What is said when pkexec did not give administrator rights: "未能获得管理员
// 权限。", the reason (pkexec's own last line on stderr, when it gave one),
// and the ways that remain: sudo, the disk group, tovrin-cli as root.
QString RightsRefusedMessage(const QString& pkexecError);

}  // namespace tovrin
