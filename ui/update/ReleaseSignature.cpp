/*
 * Verifies detached Ed25519 signatures with libsodium against a key held in a function-local
 * static. That key starts as the compiled-in release key, and the test hook can overwrite it.
 */
#include "ui/update/ReleaseSignature.h"

#include <sodium.h>

namespace tovrin {

namespace {

ReleasePublicKey& TrustedKey() {
  static ReleasePublicKey key = kReleasePublicKey;
  return key;
}

}  // namespace

bool ReleaseSignatureIsValid(const QByteArray& content, const QByteArray& signature) {
  static_assert(kReleaseSignatureBytes == crypto_sign_BYTES);
  static_assert(kReleasePublicKeyBytes == crypto_sign_PUBLICKEYBYTES);
  // A negative result means libsodium cannot be used, so no signature is accepted.
  if (sodium_init() < 0) return false;
  // A signature of the wrong length is rejected before libsodium reads a fixed 64 bytes from it.
  if (static_cast<size_t>(signature.size()) != kReleaseSignatureBytes) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                     reinterpret_cast<const unsigned char*>(content.constData()),
                                     static_cast<unsigned long long>(content.size()),
                                     TrustedKey().data()) == 0;
}

void SetTrustedReleaseKeyForTests(const ReleasePublicKey& key) { TrustedKey() = key; }

}  // namespace tovrin
