/*
 * Runs the loopback update server as a python3 child process over a private temporary directory.
 * The constructor starts it with a files directory to serve and a requests.jsonl log, then reads
 * the port it prints as its first output line. Put, Remove, Hang and Stall only write or delete
 * files under files/, and Requests reads the log back, so a test drives the server through that
 * shared directory alone. RecordedRequest looks headers up by name without regard to case, and
 * ClosedLoopbackPort finds a loopback port that nothing listens on.
 */
#include "LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovrin::test {

// Returns the value of the first header whose name matches without regard to case, or an empty
// string when none does; later duplicates are never returned, and HeaderCount tells whether there
// are any.
QString RecordedRequest::Header(const QString& name) const {
  for (const auto& header : headers) {
    const QJsonArray pair = header.toArray();
    if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
      return pair.at(1).toString();
    }
  }
  return {};
}

int RecordedRequest::HeaderCount(const QString& name) const {
  int count = 0;
  for (const auto& header : headers) {
    if (header.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0) ++count;
  }
  return count;
}

LoopbackServer::LoopbackServer() {
  QDir(root_.path()).mkdir(QStringLiteral("files"));
  process_.setProgram(QStringLiteral("python3"));
  process_.setArguments({QStringLiteral(TOVRIN_UPDATE_SERVER_SCRIPT),
                         root_.filePath(QStringLiteral("files")),
                         root_.filePath(QStringLiteral("requests.jsonl"))});
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start();
  // If the process does not start, port_ stays 0. The loop waits in five-second steps until a
  // whole line is ready and gives up after a wait with no new output; text that is not a number
  // parses to 0, so Started() then reports false.
  if (!process_.waitForStarted(5000)) return;
  while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
  }
  port_ = QString::fromLatin1(process_.readLine()).trimmed().toInt();
}

LoopbackServer::~LoopbackServer() {
  // Killed rather than asked to stop; the wait reaps the child before the members, root_ among
  // them, are destroyed.
  process_.kill();
  process_.waitForFinished(5000);
}

QString LoopbackServer::BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

void LoopbackServer::Put(const QString& name, const QByteArray& content) {
  QFile file(root_.filePath(QStringLiteral("files/") + name));
  if (file.open(QIODevice::WriteOnly)) file.write(content);
}

void LoopbackServer::Remove(const QString& name) {
  QFile::remove(root_.filePath(QStringLiteral("files/") + name));
}

void LoopbackServer::Hang(const QString& name) { Put(name + QStringLiteral(".hang"), {}); }

void LoopbackServer::Stall(const QString& name) { Put(name + QStringLiteral(".stall"), {}); }

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::vector<RecordedRequest> requests;
  QFile file(root_.filePath(QStringLiteral("requests.jsonl")));
  if (!file.open(QIODevice::ReadOnly)) return requests;
  while (!file.atEnd()) {
    // A line that is not a JSON object yields a request with an empty path and no headers.
    const QJsonObject entry = QJsonDocument::fromJson(file.readLine()).object();
    requests.push_back({entry.value(QStringLiteral("path")).toString(),
                        entry.value(QStringLiteral("headers")).toArray()});
  }
  return requests;
}

int ClosedLoopbackPort() {
  // Bound and released at once: nothing listens there for the test's short life.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is left 0, so bind lets the kernel choose a free port, which getsockname reads back;
  // the result stays 1 when the socket, bind or getsockname fails.
  int port = 1;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace tovrin::test
