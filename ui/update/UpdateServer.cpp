/*
 * Supplies the update server's base address and the per-request bounds that are passed to
 * THttpClient::Get.
 */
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
  return {.connectTimeoutSeconds = 5, .stallSeconds = 5, .totalSeconds = 10, .maxBytes = 64 << 10};
}

HttpLimits ExecutableLimits() {
  // totalSeconds stays zero, so only the stall bound ends a slow download.
  return {.connectTimeoutSeconds = 5, .stallSeconds = 10, .maxBytes = qint64{256} << 20};
}

HttpLimits SignatureLimits() {
  // The last request of a download closes the connection.
  return {.connectTimeoutSeconds = 5,
          .stallSeconds = 10,
          .totalSeconds = 10,
          .maxBytes = 1024,
          .closeConnection = true};
}

}  // namespace tovrin
