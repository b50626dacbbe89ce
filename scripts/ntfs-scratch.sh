# Sourced by the scripts that build NTFS volumes through the ntfs-3g driver.
# ntfs_scratch NAME makes a scratch directory ($scratch) with a mount point
# ($mnt); on exit the mount point is unmounted and the directory removed.

ntfs_scratch() {
  scratch=$(mktemp -d -p "${TMPDIR:-/tmp}" "tovrin-$1.XXXXXX")
  mnt=$scratch/mnt
  mkdir -p "$mnt"
  trap ntfs_scratch_cleanup EXIT
}

ntfs_scratch_cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  rm -rf "$scratch"
}
