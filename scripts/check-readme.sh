#!/usr/bin/env bash
# Runs every example of README.md as written and fails when one fails.
#   scripts/check-readme.sh [BUILD_DIR]    (default: build, already built)
#
# The examples are the commands of the README's ```sh blocks, in order, each
# in its own bash (set -eo pipefail), all in one scratch directory that looks
# like a fresh clone: the tracked files of the repository linked in, and
# build/ pointing at BUILD_DIR. What they write (demo.img, restored/...) stays
# there. The first section's ./scripts/run.sh and ./scripts/test.sh are the
# set-up itself (a window, this very check) and are only checked to exist;
# so is the Install section's ./scripts/package.sh, and its apt-get install
# is left to scripts/package-check.sh, which builds, installs and removes
# the package.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=$(realpath "${1:-build}")
[ -d "$build" ] || { echo "check-readme: no build tree at $build" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
git ls-files | cut -d/ -f1 | sort -u | while read -r entry; do
  ln -s "$repo/$entry" "$scratch/$entry"
done
rm -f "$scratch/build"
ln -s "$build" "$scratch/build"

# One command per line; a line ending in "\" goes on on the next.
commands=()
in_block=0
pending=""
while IFS= read -r line; do
  if [ $in_block -eq 0 ]; then
    [ "$line" = '```sh' ] && in_block=1
    continue
  fi
  if [ "$line" = '```' ]; then
    in_block=0
    continue
  fi
  if [ "${line%\\}" != "$line" ]; then
    pending+="${line%\\} "
    continue
  fi
  line="$pending$line"
  pending=""
  [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
  commands+=("$line")
done < README.md

failed=0
for command in "${commands[@]}"; do
  if [[ "$command" =~ ^(sudo\ )?apt-get\ install\ \./build/tovrin_ ]]; then
    echo "check-readme: ok (scripts/package-check.sh installs the package)  $command"
    continue
  fi
  if [[ "$command" =~ ^\./scripts/(run|test|package)\.sh ]]; then
    script=${command%%[[:space:]]*}
    if [ -x "$script" ]; then
      echo "check-readme: ok (exists)  $command"
    else
      echo "check-readme: FAILED  $command: $script is missing or not executable" >&2
      failed=$((failed + 1))
    fi
    continue
  fi
  if output=$(cd "$scratch" && bash -eo pipefail -c "$command" 2>&1); then
    echo "check-readme: ok  $command"
  else
    status=$?
    echo "check-readme: FAILED (exit $status)  $command" >&2
    printf '%s\n' "$output" | sed 's/^/    /' >&2
    failed=$((failed + 1))
  fi
done

if [ ${#commands[@]} -eq 0 ]; then
  echo "check-readme: no examples found in README.md" >&2
  exit 1
fi
if [ $failed -gt 0 ]; then
  echo "check-readme: $failed of ${#commands[@]} README examples failed" >&2
  exit 1
fi
echo "check-readme: all ${#commands[@]} README examples ran"
