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
  if (pkexec.isEmpty()) return std::nullopt;
  RelaunchCommand command{pkexec, {}};
  if (!actionInstalled) {
    command.arguments << QStringLiteral("env");
    QString authority = environment.value(QStringLiteral("XAUTHORITY"));
    const QString home = environment.value(QStringLiteral("HOME"));
    if (authority.isEmpty() && !home.isEmpty() && QFileInfo::exists(home + "/.Xauthority"))
      authority = home + "/.Xauthority";
    for (const auto& [name, value] :
         {std::pair{QStringLiteral("DISPLAY"), environment.value(QStringLiteral("DISPLAY"))},
          std::pair{QStringLiteral("XAUTHORITY"), authority}}) {
      if (!value.isEmpty()) command.arguments << name + u'=' + value;
    }
  }
  command.arguments << self;
  for (const QString& image : images) command.arguments << QFileInfo(image).absoluteFilePath();
  return command;
}

std::optional<RelaunchCommand> AdministratorRelaunch(const QStringList& images) {
  const QString self = QCoreApplication::applicationFilePath();
  const bool installed = self == QStringLiteral(TOVRIN_INSTALLED_PROGRAM) &&
                         QFileInfo::exists(QStringLiteral(TOVRIN_POLKIT_ACTION_FILE));
  return AdministratorRelaunch(QStandardPaths::findExecutable(QStringLiteral("pkexec")), self,
                               installed, images, QProcessEnvironment::systemEnvironment());
}

}  // namespace tovrin
