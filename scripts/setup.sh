#!/usr/bin/env bash
# Installs every Debian package that building, testing, the fixtures and the
# benchmarks need. Quick when everything is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libcurl4-openssl-dev libsodium-dev zlib1g-dev
  libgtest-dev googletest
  # saved scans are SQLite files, written and read through Qt's SQL module
  libqt6sql6-sqlite
  # containers read under the volume layer: EnCase E01/Ex01, VHD/VHDX, VMDK, QCOW2
  libewf-dev libvhdi-dev libvmdk-dev libqcow-dev
  # fuzzing: clang with libFuzzer and the sanitizer runtimes (scripts/fuzz.sh)
  clang libclang-rt-dev
  # running the window: a CJK font so every Chinese text renders, a virtual
  # display for machines without one, and pkexec, through which a user
  # without the rights to read disks starts it again as an administrator
  fonts-wqy-zenhei xvfb xauth pkexec
  # tests: the loopback update server, gzip for the fixture volumes, a FAT
  # file system (no O_TMPFILE) to restore onto
  python3 gzip dosfstools
  # fixtures and benchmarks: real NTFS volumes and reference tools; sfdisk
  # for the README's whole-disk example
  ntfs-3g sleuthkit time imagemagick attr fdisk
  # damaged volumes, containers and carving: partition tools, the container
  # makers, ddrescue's map files, FAT and exFAT cards, and PhotoRec/TestDisk
  # as the reference the carver and the deep scan are measured against
  gdisk qemu-utils ewf-tools gddrescue exfatprogs testdisk
  # scripts/screenshot.sh: a title bar, and clicks and keys for the window
  openbox xdotool
  # scripts/package.sh and package-check.sh: the Debian package, built with
  # debhelper, and the checkers of the package and its desktop files
  debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
