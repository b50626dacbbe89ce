/*
 * Runs the built program as child processes, each given a temporary XDG_RUNTIME_DIR so that its
 * lock file and socket are separate from any real session. One instance has to hold an advisory
 * lock on a marker file. A later start has to exit cleanly and hand any image paths to the running
 * one over a local socket, which InstanceServer receives as openRequested. Other tests check the
 * one-line error shown without a display, version and help output that need no display, and how
 * the lock treats links, directories and the fallback path.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "app/SingleInstance.h"

namespace tovrin {
namespace {

// True while some process holds the lock file's advisory lock.
bool LockHeld(const QString& path) {
  // A file that cannot be opened, missing ones included, counts as not held.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A non-blocking exclusive flock fails only if another open of the file holds a lock. If it
  // succeeds, the lock is dropped at once so the check does not keep it.
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!held) flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}

// Polls every 20 ms and checks the condition before the timeout, so a condition that turns true
// just as time runs out still counts.
bool WaitFor(const std::function<bool()>& condition, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QThread::msleep(20);
  }
  return true;
}

// The runtime directory decides where the program looks for its lock and socket. The offscreen
// platform lets it start with no display.
QProcessEnvironment WindowEnvironment(const QString& runtimeDir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", runtimeDir);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  return env;
}

// Kill gives the program no chance to clean up, so the lock can only be freed because the process
// has ended.
void Stop(QProcess& process) {
  process.kill();
  process.waitForFinished(10000);
}

TEST(Startup, SecondInstanceGivesWayUntilTheFirstEnds) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  // The marker name that SingleInstanceLockPath gives under the runtime directory, as the last
  // test confirms.
  const QString lock = runtime.path() + "/RUZozudiv";

  QProcess first;
  first.setProcessEnvironment(WindowEnvironment(runtime.path()));
  first.start(TOVRIN_APP_PATH, {});
  ASSERT_TRUE(first.waitForStarted(10000));
  // The lock being taken is the only sign that the first instance has come up.
  ASSERT_TRUE(WaitFor([&] { return LockHeld(lock); }, 30000)) << "the first instance never ran";

  QProcess second;
  second.setProcessEnvironment(WindowEnvironment(runtime.path()));
  QElapsedTimer timer;
  timer.start();
  second.start(TOVRIN_APP_PATH, {});
  // The second start must end on its own, with exit code 0 and nothing printed.
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
  EXPECT_EQ(first.state(), QProcess::Running);  // undisturbed
  RecordProperty("second_instance_ms", static_cast<int>(timer.elapsed()));

  Stop(first);
  // The lock has to be released after the kill, or the third start below could not take it.
  ASSERT_TRUE(WaitFor([&] { return !LockHeld(lock); }, 10000));

  QProcess third;
  third.setProcessEnvironment(WindowEnvironment(runtime.path()));
  third.start(TOVRIN_APP_PATH, {});
  ASSERT_TRUE(third.waitForStarted(10000));
  EXPECT_TRUE(WaitFor([&] { return LockHeld(lock); }, 30000)) << "a new start after the first";
  EXPECT_EQ(third.state(), QProcess::Running);
  Stop(third);
}

TEST(Startup, ASecondStartHandsItsImagesToTheRunningWindow) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  // Kept so the variable can be restored, with unset and empty told apart at the end.
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  // This process is the running instance.
  ASSERT_EQ(AcquireSingleInstanceLock(), InstanceLock::Acquired);
  // A socket left by an instance that ended is taken over.
  {
    // Binding a socket and closing it without unlinking leaves a stale socket file behind, which
    // Listen must still take over.
    const std::string path = SingleInstanceSocketPath();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero have to fit in sun_path.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(QString::fromStdString(path)));
  }
  InstanceServer server;
  ASSERT_TRUE(server.Listen());
  QSignalSpy asked(&server, &InstanceServer::openRequested);

  for (const QStringList& images :
       {QStringList{"disk.img", QStringLiteral("/tmp/照片 卡.img")}, QStringList{}}) {
    QProcess second;
    second.setProcessEnvironment(WindowEnvironment(runtime.path()));
    second.setWorkingDirectory(runtime.path());
    second.start(TOVRIN_APP_PATH, images);
    ASSERT_TRUE(second.waitForStarted(10000));
    const int before = asked.count();
    // Accepts a request already counted before the wait began, as well as one that arrives during
    // it.
    ASSERT_TRUE(asked.wait(30000) || asked.count() > before) << "nothing was handed over";
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QStringList got = asked.last().first().toStringList();
    // A relative name is resolved against the second start's working directory and an absolute one
    // is passed as it is. With no images, an empty list is still sent.
    const QStringList expected = images.isEmpty() ? QStringList{}
                                                  : QStringList{runtime.path() + "/disk.img",
                                                                QStringLiteral("/tmp/照片 卡.img")};
    EXPECT_EQ(got, expected);
  }
  if (saved.isNull()) {
    qunsetenv("XDG_RUNTIME_DIR");
  } else {
    qputenv("XDG_RUNTIME_DIR", saved);
  }
}

TEST(Startup, WithoutADisplayItSaysWhatToDo) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Without these three variables the program finds no display to use.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  QProcess app;
  app.setProcessEnvironment(env);
  app.start(TOVRIN_APP_PATH, {});
  ASSERT_TRUE(app.waitForFinished(30000));
  EXPECT_NE(app.exitCode(), 0);
  const QString err = QString::fromUtf8(app.readAllStandardError());
  // A person needs a real display: a desktop session or ssh -X (a virtual one shows nothing).
  EXPECT_TRUE(err.contains("desktop session")) << err.toStdString();
  EXPECT_TRUE(err.contains("ssh -X")) << err.toStdString();
  EXPECT_FALSE(err.contains("xvfb")) << err.toStdString();
  EXPECT_TRUE(err.contains("tovrin-cli")) << err.toStdString();
  // The message has to be a single line.
  EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
}

TEST(Startup, VersionAndHelpOnStdoutWithoutADisplay) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  const struct {
    const char* argument;
    const char* out;  // the start of standard output
  } cases[] = {
      {"--version", "tovrin 1.2.0.0\n"},
      {"--help", "usage: tovrin [IMAGE...]\n"},
      {"-h", "usage: tovrin [IMAGE...]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(TOVRIN_APP_PATH, {c.argument});
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // Only the start is compared, so help may carry more lines after its usage line.
    EXPECT_TRUE(app.readAllStandardOutput().startsWith(c.out));
    EXPECT_EQ(app.readAllStandardError(), "");
  }
}

TEST(Startup, LockRefusesWhatIsNotAPlainFileOfOurOwn) {
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  const QString path = runtime.path() + "/RUZozudiv";
  EXPECT_EQ(QString::fromStdString(SingleInstanceLockPath()), path);

  // A planted link or a directory under the marker's name: start anyway.
  ASSERT_TRUE(QFile::link(runtime.path() + "/elsewhere", path));
  EXPECT_EQ(AcquireSingleInstanceLock(), InstanceLock::Unavailable);
  EXPECT_FALSE(QFile::exists(runtime.path() + "/elsewhere"));
  QFile::remove(path);
  ASSERT_TRUE(QDir(runtime.path()).mkdir("RUZozudiv"));
  EXPECT_EQ(AcquireSingleInstanceLock(), InstanceLock::Unavailable);
  QDir(runtime.path()).rmdir("RUZozudiv");

  // A fresh marker is taken; a second taker meets it held.
  EXPECT_EQ(AcquireSingleInstanceLock(), InstanceLock::Acquired);
  // The marker must not be readable by group or others.
  EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
  // A second acquisition meets the lock already held and reports AlreadyRunning, even from the
  // same process.
  EXPECT_EQ(AcquireSingleInstanceLock(), InstanceLock::AlreadyRunning);

  qputenv("XDG_RUNTIME_DIR", "");
  // With an empty runtime directory the marker falls back to /tmp, with the user id appended.
  EXPECT_EQ(SingleInstanceLockPath(), "/tmp/RUZozudiv-" + std::to_string(getuid()));
  qputenv("XDG_RUNTIME_DIR", saved);
}

}  // namespace
}  // namespace tovrin
