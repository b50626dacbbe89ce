/*
 * Builds the pkexec command line that restarts the program as root, and the message shown when
 * pkexec gives no rights. The first overload takes every input as a parameter; the second fills
 * them in from this process and its environment and calls it.
 */
#include "ui/AdminRelaunch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tovrin {

std::optional<RelaunchCommand> AdministratorRelaunch(const QString& pkexec, const QString& self,
                                                     bool actionInstalled,
                                                     const QStringList& images,
                                                     const QProcessEnvironment& environment) {
  // No pkexec found means no command at all.
  if (pkexec.isEmpty()) return std::nullopt;
  RelaunchCommand command{pkexec, {}};
  // A copy without its polkit action gets an env prefix: for example DISPLAY=:0, no XAUTHORITY and
  // a HOME holding .Xauthority give pkexec env DISPLAY=:0 XAUTHORITY=<home>/.Xauthority, then self
  // and the images.
  if (!actionInstalled) {
    command.arguments << QStringLiteral("env");
    QString authority = environment.value(QStringLiteral("XAUTHORITY"));
    const QString home = environment.value(QStringLiteral("HOME"));
    if (authority.isEmpty() && !home.isEmpty() && QFileInfo::exists(home + "/.Xauthority"))
      authority = home + "/.Xauthority";
    for (const auto& [name, value] :
         {std::pair{QStringLiteral("DISPLAY"), environment.value(QStringLiteral("DISPLAY"))},
          std::pair{QStringLiteral("XAUTHORITY"), authority}}) {
      // Empty variables are left out rather than passed as empty assignments.
      if (!value.isEmpty()) command.arguments << name + u'=' + value;
    }
  }
  command.arguments << self;
  // Relative image paths resolve against this process's current directory.
  for (const QString& image : images) command.arguments << QFileInfo(image).absoluteFilePath();
  return command;
}

std::optional<RelaunchCommand> AdministratorRelaunch(const QStringList& images) {
  const QString self = QCoreApplication::applicationFilePath();
  // Counts as installed only at the build's installed path and with the polkit action file
  // present.
  const bool installed = self == QStringLiteral(TOVRIN_INSTALLED_PROGRAM) &&
                         QFileInfo::exists(QStringLiteral(TOVRIN_POLKIT_ACTION_FILE));
  return AdministratorRelaunch(QStandardPaths::findExecutable(QStringLiteral("pkexec")), self,
                               installed, images, QProcessEnvironment::systemEnvironment());
}

QString RightsRefusedMessage(const QString& pkexecError) {
  QString reason;
  // The last non-blank line of pkexec's stderr, trimmed, becomes the reason.
  for (const QString& line : pkexecError.split(u'\n', Qt::SkipEmptyParts))
    if (!line.trimmed().isEmpty()) reason = line.trimmed();
  // Authentication failed, or this user is not authorized.
  if (reason.isEmpty()) reason = QStringLiteral("身份验证失败，或当前用户未获授权");
  return QStringLiteral("未能获得管理员权限。\n原因：") + reason +
         // Other ways: run it with sudo; join the disk group (and log in again);
         // or use tovrin-cli as root.
         QStringLiteral(
             "\n其他办法：在终端中用 sudo 运行（sudo tovrin）；把当前用户加入 disk 组"
             "（sudo usermod -aG disk 用户名，重新登录后生效）；或以 root 身份使用 tovrin-cli。");
}

}  // namespace tovrin
