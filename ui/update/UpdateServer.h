#pragma once

// Where the update check asks, and how long and how much it waits for.

#include <QString>

#include "ui/update/HttpClient.h"

namespace tovrin {

// A reserved domain, so no one else's host is ever asked.
inline constexpr char kDefaultUpdateUrl[] = "http://update.tovrin.example";
inline constexpr char kUpdateUrlVariable[] = "TOVRIN_UPDATE_URL";
inline constexpr char kVersionResource[] = "/update/ver.txt";
inline constexpr char kExecutableResource[] = "/update/tovrin";
inline constexpr char kSignatureSuffix[] = ".sig";
inline constexpr char kVersionFileName[] = "ver.txt";

// The base address: TOVRIN_UPDATE_URL when set and not empty (mirrors and
// tests), else the default; without a trailing slash.
QString UpdateBaseUrl();

// The version file: at most about 10 s of start-up, 64 KiB.
HttpLimits VersionFileLimits();
// The executable: 256 MiB; no overall bound, but a stall of 10 s ends it.
HttpLimits ExecutableLimits();
// The signature: 64 bytes (a little slack so a wrong length is seen as wrong).
HttpLimits SignatureLimits();

}  // namespace tovrin
