#pragma once

// The update check's HTTP client: one libcurl easy handle for the window's
// life, so that connections are reused and the in-memory cookie engine sends
// a cookie the server set on the version request back with the download.
// Requests run on the calling thread and block it.

#include <QByteArray>
#include <QString>

typedef void CURL;
struct curl_slist;

namespace tovrin {

// Bounds of one request. A zero duration means "no bound of this kind".
struct HttpLimits {
  long connectTimeoutSeconds = 5;
  // A transfer slower than 1 byte/s for this long is abandoned.
  long stallSeconds = 5;
  long totalSeconds = 0;
  qint64 maxBytes = 0;  // body cap, enforced while receiving
  // Close the connection after this request (Indy's Disconnect).
  bool closeConnection = false;
};

class THttpClient {
 public:
  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // GETs url into body. True only for a complete 2xx reply within the
  // limits; otherwise false and body holds nothing to trust.
  bool Get(const QString& url, const HttpLimits& limits, QByteArray& body);

 private:
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
};

}  // namespace tovrin
