#!/usr/bin/env bash
# Sets everything up, builds the window program (and only that) and opens its
# window on the demo volume. Without a display it says at once how to get one,
# before any install or build.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MESSAGE'
run.sh: there is no display here to open Tovrin's window on. Run ./scripts/run.sh
  - in a terminal of a desktop session on this machine, or
  - over `ssh -X` from a machine with a desktop (ssh -X user@this-machine).
Without any display, the command-line companion works; see README.md for tovrin-cli.
MESSAGE
  exit 2
fi

./scripts/setup.sh
echo "run.sh: building the window program into build/ (the first build takes a few minutes)" >&2
cmake -S . -B build -G Ninja
cmake --build build --target tovrin
demo=build/demo-volume.img
if [ ! -f "$demo" ]; then
  gzip -dc tests/fixtures/demo-volume.img.gz > "$demo.part" && mv "$demo.part" "$demo"
fi
exec build/app/tovrin "$demo"
