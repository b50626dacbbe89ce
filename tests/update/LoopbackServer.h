#pragma once

// The loopback update server (update_server.py) for one test: serves the
// files of its own directory and records every request.

#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <vector>

namespace tovrin::test {

struct RecordedRequest {
  QString path;
  QJsonArray headers;  // [[name, value], ...] in the order received
  QString Header(const QString& name) const;
  int HeaderCount(const QString& name) const;
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  bool Started() const { return port_ > 0; }
  QString BaseUrl() const;
  // Serves content at /update/<name>.
  void Put(const QString& name, const QByteArray& content);
  void Remove(const QString& name);
  // The request for /update/<name> is accepted and never answered.
  void Hang(const QString& name);
  // The reply to /update/<name> stops after half its body.
  void Stall(const QString& name);
  std::vector<RecordedRequest> Requests() const;

 private:
  QTemporaryDir root_;
  QProcess process_;
  int port_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listens on.
int ClosedLoopbackPort();

}  // namespace tovrin::test
