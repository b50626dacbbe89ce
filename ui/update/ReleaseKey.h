#pragma once

// The public half of the project's release signing key (Ed25519). The
// secret half never enters the repository; see "Releases and updates" in
// README.md. Printed by: tovrin-release-key public SECRET_KEY_FILE

#include <array>
#include <cstddef>
#include <cstdint>

namespace tovrin {

inline constexpr size_t kReleasePublicKeyBytes = 32;
using ReleasePublicKey = std::array<uint8_t, kReleasePublicKeyBytes>;

inline constexpr ReleasePublicKey kReleasePublicKey{
    0x86, 0x93, 0xa7, 0xed, 0x43, 0x05, 0x41, 0x30, 0x0d, 0x31, 0xa1, 0x4d, 0xb5, 0x26, 0x8a, 0x0f,
    0x90, 0xa8, 0xe5, 0xa5, 0x8d, 0x20, 0xac, 0xb9, 0x3f, 0xdf, 0x07, 0xc8, 0xd1, 0x9d, 0x91, 0xca,
};

}  // namespace tovrin
