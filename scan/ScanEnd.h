#pragma once

// How a scan ends for the user: the one message that says how it went, and
// the commands given back. The scan, the window and tovrin-cli can share it.

#include <QString>

#include "scan/ScanWindow.h"
#include "scan/uScanThread.h"

namespace tovrin {

// The message for the way the scan ended: found rows, found none, stopped,
// or why it never walked (with the reason the result carries).
QString ScanEndMessage(const ScanResult& result);

// Gives every command back (btn1, btn2, btnScan's caption, btnRecover) and
// shows ScanEndMessage: the same end whether the walk ran or not.
void EndScan(ScanWindow& window, const ScanResult& result);

}  // namespace tovrin
