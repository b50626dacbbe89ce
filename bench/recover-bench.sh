#!/usr/bin/env bash
# Restores every deleted file of the scan benchmark volume twice, in one run:
# with `tovrin-cli recover` (scan + recovery of all rows) and with ntfs-3g's
# `ntfsundelete -u -i FIRST-LAST -d DIR`. Reports wall time, the ratio and the
# peak memory of each, and checks every file tovrin wrote against the sha256
# of bench/.cache/scan.deleted.tsv (and that no file of the table is missing).
#
#   bench/recover-bench.sh [BUILD_DIR]      (default: build)
#
# The volume comes from bench/make-scan-volume.sh (needs root; three to four
# minutes). SCAN_CACHE=DIR takes scan.img and its table from another
# directory, such as another checkout that has built it already.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cache=${SCAN_CACHE:-bench/.cache}
img=$cache/scan.img
table=$cache/scan.deleted.tsv
cli=$build/cli/tovrin-cli

[ -x "$cli" ] || { echo "recover bench: build first (no $cli)" >&2; exit 1; }
command -v ntfsundelete >/dev/null || { echo "recover bench: ntfsundelete missing (ntfs-3g)" >&2; exit 1; }
if [ ! -f "$img" ] || [ ! -f "$table" ]; then
  if [ -e "$img.partial" ]; then
    echo "recover bench: $img is being built elsewhere; try again when it is done" >&2
    exit 1
  fi
  bench/make-scan-volume.sh
fi

work=$(mktemp -d -p "${TMPDIR:-/tmp}" tovrin-recover-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tovrin" "$work/ntfsundelete"

deleted=$(($(wc -l <"$table") - 1))
read -r first last < <(awk -F'\t' 'NR == 2 { lo = hi = $1 } NR > 2 { if ($1 < lo) lo = $1; if ($1 > hi) hi = $1 }
  END { print lo, hi }' "$table")

# Both read the image from the page cache, as the second run would anyway.
cat "$img" >/dev/null

measure() {  # measure NAME COMMAND...: wall seconds and peak RSS (KiB) into $work/NAME.time
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" || true
}

measure tovrin "$cli" recover "$img" "$work/tovrin"
measure ntfsundelete ntfsundelete -u -i "$first-$last" -d "$work/ntfsundelete" "$img"

read -r t_secs t_kib <"$work/tovrin.time"
read -r n_secs n_kib <"$work/ntfsundelete.time"
t_files=$(find "$work/tovrin" -type f | wc -l)
n_files=$(find "$work/ntfsundelete" -type f | wc -l)

# Byte-exact: every table row's file, by name, with its sha256.
awk -F'\t' 'NR > 1 { print $5 "  " $3 }' "$table" >"$work/expected.sha256"
mismatched=$( (cd "$work/tovrin" && sha256sum --quiet -c "$work/expected.sha256" 2>/dev/null) | wc -l || true)

printf 'deleted files in the table: %d (records %d-%d)\n' "$deleted" "$first" "$last"
printf 'tovrin-cli recover:  %6.2f s  peak %7d KiB  files %d\n' "$t_secs" "$t_kib" "$t_files"
printf 'ntfsundelete -u:     %6.2f s  peak %7d KiB  files %d\n' "$n_secs" "$n_kib" "$n_files"
printf 'time ratio tovrin/ntfsundelete: %.2f\n' "$(echo "$t_secs / $n_secs" | bc -l)"
printf 'tovrin files not byte-exact or missing: %d\n' "$mismatched"
tail -1 "$work/tovrin.out"
[ "$mismatched" -eq 0 ]
