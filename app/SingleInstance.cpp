#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/socket.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <cerrno>
#include <cstdlib>

namespace tovrin {

std::string SingleInstanceLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/RUZozudiv";
  return "/tmp/RUZozudiv-" + std::to_string(getuid());
}

InstanceLock AcquireSingleInstanceLock() {
  const std::string path = SingleInstanceLockPath();
  // The fallback lives in a shared directory: never follow a planted link,
  // never block on a planted FIFO, and trust only a plain file of our own.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceLock::Unavailable;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    return InstanceLock::Unavailable;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock::Acquired;  // fd stays open
  const int error = errno;
  close(fd);
  return error == EWOULDBLOCK ? InstanceLock::AlreadyRunning : InstanceLock::Unavailable;
}

namespace {

// "TOVRIN-OPEN 1\n", then each path's bytes and a zero byte; the running
// instance answers "ok\n" once it has taken them.
constexpr char kGreeting[] = "TOVRIN-OPEN 1\n";
constexpr char kAnswer[] = "ok\n";
constexpr int kWaitMs = 3000;
constexpr qint64 kMostBytes = 1 << 20;

// Only the same user may hand files over, or take them.
bool PeerIsThisUser(const QLocalSocket& socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  const int fd = static_cast<int>(socket.socketDescriptor());
  return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         peer.uid == getuid();
}

}  // namespace

std::string SingleInstanceSocketPath() { return SingleInstanceLockPath() + ".socket"; }

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::Serve);
}

bool InstanceServer::Listen() {
  const std::string path = SingleInstanceSocketPath();
  // Left by an instance that ended: only a socket of our own is removed.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid())
    unlink(path.c_str());
  return server_.listen(QFile::decodeName(QByteArray::fromStdString(path)));
}

void InstanceServer::Serve() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!PeerIsThisUser(*socket)) {
      socket->abort();
      continue;
    }
    auto* received = new QByteArray;
    connect(socket, &QObject::destroyed, this, [received] { delete received; });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
      received->append(socket->readAll());
      if (received->size() > kMostBytes) {
        socket->abort();
        return;
      }
      // The message ends with an empty path: two zero bytes, or the
      // greeting's end and one zero byte when no file was given.
      const QByteArray greeting(kGreeting);
      if (!received->startsWith(greeting)) {
        if (received->size() >= greeting.size()) socket->abort();
        return;
      }
      const QByteArray body = received->mid(greeting.size());
      if (!body.endsWith('\0') || !(body.size() == 1 || body.endsWith(QByteArray(2, '\0')))) return;
      QStringList paths;
      for (const QByteArray& path : body.split('\0'))
        if (!path.isEmpty()) paths.push_back(QFile::decodeName(path));
      received->clear();
      socket->write(kAnswer);
      socket->flush();
      emit openRequested(paths);
    });
  }
}

bool HandToRunningInstance(const QStringList& paths) {
  QLocalSocket socket;
  socket.connectToServer(QFile::decodeName(QByteArray::fromStdString(SingleInstanceSocketPath())));
  if (!socket.waitForConnected(kWaitMs) || !PeerIsThisUser(socket)) return false;
  QByteArray message(kGreeting);
  for (const QString& path : paths) {
    message += QFile::encodeName(QDir::current().absoluteFilePath(path));
    message += '\0';
  }
  message += '\0';
  socket.write(message);
  if (!socket.waitForBytesWritten(kWaitMs)) return false;
  QByteArray answer;
  while (answer.size() < static_cast<qsizetype>(sizeof kAnswer - 1) &&
         socket.waitForReadyRead(kWaitMs))
    answer += socket.readAll();
  return answer.startsWith(kAnswer);
}

}  // namespace tovrin
