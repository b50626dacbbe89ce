#include "ui/update/UpdateServer.h"

#include <QtGlobal>

namespace tovrin {

QString UpdateBaseUrl() {
  QString url = qEnvironmentVariable(kUpdateUrlVariable);
  if (url.isEmpty()) url = QString::fromLatin1(kDefaultUpdateUrl);
  while (url.endsWith(QLatin1Char('/'))) url.chop(1);
  return url;
}

HttpLimits VersionFileLimits() {
  HttpLimits limits;
  limits.connectTimeoutSeconds = 5;
  limits.stallSeconds = 5;
  limits.totalSeconds = 10;
  limits.maxBytes = 64 << 10;
  return limits;
}

HttpLimits ExecutableLimits() {
  HttpLimits limits;
  limits.connectTimeoutSeconds = 5;
  limits.stallSeconds = 10;
  limits.maxBytes = qint64{256} << 20;
  return limits;
}

HttpLimits SignatureLimits() {
  HttpLimits limits;
  limits.connectTimeoutSeconds = 5;
  limits.stallSeconds = 10;
  limits.totalSeconds = 10;
  limits.maxBytes = 1024;
  // The last request of a download closes the connection.
  limits.closeConnection = true;
  return limits;
}

}  // namespace tovrin
