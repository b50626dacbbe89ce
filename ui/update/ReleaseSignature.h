#pragma once

// Releases are signed with the project's Ed25519 release key; the update
// installs only a download whose detached signature checks out against the
// public key compiled in here.

#include <QByteArray>

#include "ui/update/ReleaseKey.h"

namespace tovrin {

inline constexpr size_t kReleaseSignatureBytes = 64;

// True when signature is a valid Ed25519 signature of content by the key the
// update trusts.
bool ReleaseSignatureIsValid(const QByteArray& content, const QByteArray& signature);

// Tests sign with a key pair of their own and make the update trust its
// public key; only code can do this, nothing from the environment.
void SetTrustedReleaseKeyForTests(const ReleasePublicKey& key);

}  // namespace tovrin
