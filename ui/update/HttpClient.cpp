/*
 * Fetches HTTP(S) resources into memory through one libcurl easy handle that the constructor
 * configures once and each Get call re-targets. libcurl's global init runs once per process. Each
 * Get sets the URL, the limits and a Sink held on its own stack, performs the request, then
 * detaches the sink. The write callback enforces the body cap while data arrives. A reply counts
 * only when curl succeeds and the status is 2xx.
 */
#include "ui/update/HttpClient.h"

#include <curl/curl.h>

#include <mutex>

namespace tovrin {

namespace {

const char kAccept[] = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

// Target of WriteBody; a maxBytes of zero or less means no cap.
struct Sink {
  QByteArray* body;
  qint64 maxBytes;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // Example: with a cap of 1024, a body of 1000 bytes and a 100-byte chunk, 100 > 24, so the chunk
  // is refused.
  if (sink->maxBytes > 0 &&
      static_cast<qint64>(n) > sink->maxBytes - static_cast<qint64>(sink->body->size())) {
    return 0;  // over the cap: curl aborts with a write error
  }
  sink->body->append(data, static_cast<qsizetype>(n));
  return n;
}

}  // namespace

THttpClient::THttpClient() {
  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_ = curl_easy_init();
  // When the handle cannot be created, headers_ stays null as well, and Get returns false without
  // trying.
  if (curl_ == nullptr) return;
  headers_ = curl_slist_append(nullptr, kAccept);
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(curl_, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing loaded
  curl_easy_setopt(curl_, CURLOPT_PROXY, "");       // ignore *_proxy in the environment
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so a 3xx reply fails the status check in Get.
  curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl_, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  // Paired with each request's LOW_SPEED_TIME: a transfer under 1 byte/s for stallSeconds is
  // aborted.
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
}

THttpClient::~THttpClient() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
  curl_slist_free_all(headers_);
}

bool THttpClient::Get(const QString& url, const HttpLimits& limits, QByteArray& body) {
  body.clear();
  if (curl_ == nullptr || headers_ == nullptr) return false;
  const QByteArray urlBytes = url.toUtf8();
  Sink sink{&body, limits.maxBytes};
  curl_easy_setopt(curl_, CURLOPT_URL, urlBytes.constData());
  curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, limits.totalSeconds);
  // A maxBytes of 0 means libcurl sets no limit on the announced size either.
  curl_easy_setopt(curl_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, limits.closeConnection ? 1L : 0L);
  const CURLcode result = curl_easy_perform(curl_);
  // The sink lives on this stack frame, so the handle must not keep a pointer to it after the
  // call.
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, nullptr);
  long status = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
  // A status of 0 (no reply) fails here too, and body is cleared so a partial body is never left
  // behind.
  if (result != CURLE_OK || status < 200 || status > 299) {
    body.clear();
    return false;
  }
  return true;
}

}  // namespace tovrin
