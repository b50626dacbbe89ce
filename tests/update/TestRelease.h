#pragma once

// Helpers of the update tests. A release key pair of the tests' own: the update is made to trust
// its public key, and the tests sign their downloads with it.

#include <sodium.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

#include "ui/update/ReleaseKey.h"
#include "ui/update/ReleaseSignature.h"

namespace tovrin::test {

class TestReleaseKey {
 public:
  TestReleaseKey() {
    if (sodium_init() < 0) return;
    crypto_sign_keypair(publicKey_.data(), secretKey_);
  }
  void Trust() const { SetTrustedReleaseKeyForTests(publicKey_); }
  static void TrustProductionKey() { SetTrustedReleaseKeyForTests(kReleasePublicKey); }
  QByteArray Sign(const QByteArray& content) const {
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(content.constData()),
                         static_cast<unsigned long long>(content.size()), secretKey_);
    return signature;
  }

 private:
  ReleasePublicKey publicKey_{};
  unsigned char secretKey_[crypto_sign_SECRETKEYBYTES]{};
};

// Runs the test inside a fresh temporary working directory.
class WorkingDirectory {
 public:
  WorkingDirectory() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
  ~WorkingDirectory() { QDir::setCurrent(previous_); }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  QStringList Entries() const {
    return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  }

 private:
  QString previous_;
  QTemporaryDir dir_;
};

inline QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

}  // namespace tovrin::test
