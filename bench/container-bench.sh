#!/usr/bin/env bash
# The reading of each container against the raw image it was made of, in one
# run: the scan benchmark's volume (bench/make-scan-volume.sh; 4 GiB, about
# 1,000,000 MFT records) made into an EnCase image (ewfacquire, compressed
# "fast", and uncompressed), VHD, VHDX, VMDK and QCOW2 (qemu-img convert) and
# split pieces of 1 GiB, kept beside it. For each, and for the raw image:
#
#   read   the whole volume, a MiB at a time, through the volume layer
#          (tovrin-read-bench), as a restore reads
#   scan   tovrin-cli scan (the MFT, about 1 GiB of it, and the index)
#
# Each is run CONTAINER_BENCH_RUNS times (default 3) after a warm-up read
# that puts the files in the page cache; the median wall time counts. The
# scan's rows must be the raw image's. Prints the ratio of each to raw.
#
#   bench/container-bench.sh [BUILD_DIR]        (default: build)
#
# SCAN_CACHE=DIR as for bench/scan-bench.sh; CONTAINER_SOURCE=NAME takes
# DIR/NAME.img instead of scan.img; the containers are made into
# CONTAINER_CACHE/NAME-containers (default bench/.cache, not committed).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${CONTAINER_BENCH_RUNS:-3}
cache=${SCAN_CACHE:-bench/.cache}
name=${CONTAINER_SOURCE:-scan}
raw=$cache/$name.img
cli=$build/cli/tovrin-cli
reader=$build/bench/tovrin-read-bench
for tool in "$cli" "$reader"; do
  [ -x "$tool" ] || { echo "container bench: build $tool first (./scripts/build.sh $build)" >&2; exit 1; }
done
for tool in ewfacquire qemu-img split; do
  command -v "$tool" >/dev/null || { echo "container bench: $tool is missing (./scripts/setup.sh)" >&2; exit 1; }
done
[ -f "$raw" ] || { echo "container bench: no $raw (sudo bench/make-scan-volume.sh)" >&2; exit 1; }
made=${CONTAINER_CACHE:-bench/.cache}/$name-containers
mkdir -p "$made"

# Made once; a kind whose file is there is not made again.
make_kind() {  # FILE COMMAND...
  local file=$1
  shift
  [ -s "$file" ] && return 0
  echo "container bench: making $file" >&2
  "$@" >/dev/null 2>&1 || { rm -f "$file"; echo "container bench: cannot make $file" >&2; exit 1; }
}
make_kind "$made/fast.E01" ewfacquire -u -q -c fast -t "$made/fast" "$raw"
make_kind "$made/none.E01" ewfacquire -u -q -c none -t "$made/none" "$raw"
make_kind "$made/image.vhd" qemu-img convert -O vpc "$raw" "$made/image.vhd"
make_kind "$made/image.vhdx" qemu-img convert -O vhdx "$raw" "$made/image.vhdx"
make_kind "$made/image.vmdk" qemu-img convert -O vmdk "$raw" "$made/image.vmdk"
make_kind "$made/image.qcow2" qemu-img convert -O qcow2 "$raw" "$made/image.qcow2"
make_kind "$made/image.aa" split -b 1G "$raw" "$made/image."

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }

out=$(mktemp -d -p "${TMPDIR:-/tmp}" tovrin-container-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT
"$cli" scan "$raw" >"$out/raw.tsv" 2>/dev/null || true

echo "uptime: $(uptime)"
printf '%-22s %10s %8s %10s %8s\n' kind read_s ratio scan_s ratio
raw_read=
raw_scan=
for kind in raw fast.E01 none.E01 image.vhd image.vhdx image.vmdk image.qcow2 image.aa; do
  file=$raw
  [ "$kind" = raw ] || file=$made/$kind
  "$reader" "$file" >/dev/null  # warm-up: the page cache
  reads=()
  scans=()
  for ((i = 0; i < runs; i++)); do
    reads+=("$("$reader" "$file" | awk '{print $2}')")
    start=$(now)
    "$cli" scan "$file" >"$out/scan.tsv" 2>/dev/null || true
    scans+=("$(awk -v a="$(now)" -v b="$start" 'BEGIN {printf "%.3f", a - b}')")
  done
  cmp -s "$out/scan.tsv" "$out/raw.tsv" || { echo "container bench: the scan of $kind differs from raw" >&2; exit 1; }
  read_s=$(printf '%s\n' "${reads[@]}" | median)
  scan_s=$(printf '%s\n' "${scans[@]}" | median)
  [ -n "$raw_read" ] || { raw_read=$read_s; raw_scan=$scan_s; }
  awk -v k="$kind" -v r="$read_s" -v rr="$raw_read" -v s="$scan_s" -v rs="$raw_scan" \
    'BEGIN {printf "%-22s %10.2f %8.2f %10.2f %8.2f\n", k, r, r / rr, s, s / rs}'
done
