#pragma once

#include <atomic>

namespace tovrin {

// A scan worker is running: raised by the scan command when it starts one (so
// a second press cannot start another) and by the worker, lowered by the
// worker on every way out.
inline std::atomic<bool> IsScanning{false};
// The user asked the running scan to stop; written by the UI thread only,
// polled by the worker before every record.
inline std::atomic<bool> StopScan{false};

}  // namespace tovrin
