#!/usr/bin/env bash
# Restore benchmark: `tovrin-cli extract` against The Sleuth Kit's `icat` on
# the same deleted record of bench/.cache/restore.img (a 736 MiB file in
# dozens of runs), warm cache, both writing into the same directory.
#
#   bench/restore-bench.sh [BUILD_DIR]      (default: build)
#
# Builds the volume first when it is missing (bench/make-restore-volume.sh,
# root). Prints the best of ROUNDS (default 3) wall times of each, their
# ratio, and the peak resident memory (/usr/bin/time -v) of each; checks that
# both outputs have the content's sha256.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-3}
cli=$build/cli/tovrin-cli
info=bench/.cache/restore.info
img=bench/.cache/restore.img

[ -x "$cli" ] || { echo "restore-bench: $cli is missing; build first" >&2; exit 1; }
[ -f "$info" ] && grep -qx 'complete=yes' "$info" || bench/make-restore-volume.sh
value() { sed -n "s/^$1=//p" "$info"; }
record=$(value record) location=$(value location) sha=$(value sha256) size=$(value size)

out=$(mktemp -d -p "$(dirname "$img")" restore-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT

# Warm the page cache with the whole volume, as both tools will read it.
cat "$img" >/dev/null

# run NAME CMD...: best wall time (s) and the peak RSS (KiB) of that run
run() {
  local name=$1 best="" rss=""
  shift
  for _ in $(seq "$rounds"); do
    rm -f "$out/$name"
    /usr/bin/time -v -o "$out/time" "$@"
    local wall kib
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$out/time" |
      awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out/time")
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$wall rss=$kib
    fi
    if [ "$(sha256sum <"$out/$name" | cut -d' ' -f1)" != "$sha" ]; then
      echo "restore-bench: $name does not give back the file's content" >&2
      exit 1
    fi
  done
  echo "$best $rss"
}

read -r t_tovrin m_tovrin < <(run tovrin "$cli" extract "$img" "$location" "$out/tovrin")
read -r t_icat m_icat < <(run icat sh -c 'exec icat "$0" "$1" >"$2"' "$img" "$record" "$out/icat")

awk -v tt="$t_tovrin" -v ti="$t_icat" -v mt="$m_tovrin" -v mi="$m_icat" -v size="$size" \
  -v rec="$record" -v rounds="$rounds" 'BEGIN {
  printf "restore of record %s (%.0f MiB), best of %d, warm cache\n", rec, size / 1048576, rounds
  printf "  tovrin-cli extract: %6.2f s  %6.0f MiB/s  peak RSS %6.1f MiB\n", tt, size / 1048576 / tt, mt / 1024
  printf "  icat              : %6.2f s  %6.0f MiB/s  peak RSS %6.1f MiB\n", ti, size / 1048576 / ti, mi / 1024
  printf "  time ratio tovrin/icat: %.2f (goal <= 1)   sha256 equal: yes\n", tt / ti
  if (tt > ti || mt >= 64 * 1024) exit 1
}'
