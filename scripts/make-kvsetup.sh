#!/usr/bin/env bash
# Packs a product folder into the installer's archive kvsetup.dat: the folder's tree as it
# is, then the completion marker kvsetup.end at the top level as the last entry, so that the
# installer sees the marker only once everything else has been written.
# Usage: scripts/make-kvsetup.sh [--volume-size SIZE] PRODUCT_FOLDER OUT
# With --volume-size (a size as rar's -v takes it: 40k, 100m, ...) the archive is split into
# volumes of that size: OUT, which must end in ".dat", is the first, and the others are named
# as the UnRAR library looks for them beside it: for kvsetup.dat, kvsetup.d00, kvsetup.d01 ...
set -euo pipefail

marker=kvsetup.end
me=make-kvsetup

volume_size=
if [ "${1:-}" = "--volume-size" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 [--volume-size SIZE] PRODUCT_FOLDER OUT" >&2; exit 2; }
  volume_size=$2
  shift 2
fi
if [ $# -ne 2 ]; then
  echo "usage: $0 [--volume-size SIZE] PRODUCT_FOLDER OUT" >&2
  exit 2
fi
folder=$1
out=$2
die() {
  echo "$me: $*" >&2
  exit 1
}

[ -d "$folder" ] || die "$folder is not a folder"
command -v rar > /dev/null || die "rar is not installed (scripts/install-deps.sh installs it)"
if [ -e "$folder/$marker" ] || [ -L "$folder/$marker" ]; then
  die "$folder holds a $marker of its own; the marker is added by this script, last"
fi
# The installer writes its record of an install under this name; an archive that holds one is refused.
if [ -e "$folder/kvsetup.manifest" ] || [ -L "$folder/kvsetup.manifest" ]; then
  die "$folder holds a kvsetup.manifest; the installer writes that file itself"
fi
# The program group's shortcuts point at these.
for target in Kelvoran sigupdate kelvoranhelp.html webguide; do
  [ -e "$folder/$target" ] || echo "$me: warning: $folder has no $target; its shortcut will point at nothing" >&2
done

out_dir=$(cd "$(dirname "$out")" && pwd) || die "the folder of $out does not exist"
out_abs=$out_dir/$(basename "$out")
stem=${out_abs%.dat}
if [ -n "$volume_size" ] && [ "$stem" = "$out_abs" ]; then
  die "$out: the name of a split archive must end in .dat (its volumes are named .d00, .d01, ...)"
fi
work=$(mktemp -d "$out_dir/.kvsetup.XXXXXX")
trap 'rm -rf "$work"' EXIT

# No quick-open record (-qo-): rar's default one holds copies of some headers only, and reading
# the headers through the UnRAR library then costs more with every file (a 20,000-file archive
# extracted 4.4 times slower than without the record, 50,000 files about 20 times).
if [ -z "$volume_size" ]; then
  # Non-solid, symbolic links kept as links, names relative to the product folder.
  (cd "$folder" && rar a -r -ol -s- -m5 -qo- -idq -- "$work/kvsetup.rar" .) || die "rar could not pack $folder"
  : > "$work/$marker"
  (cd "$work" && rar a -s- -qo- -idq -- kvsetup.rar "$marker") || die "rar could not add $marker"
  parts=("$work/kvsetup.rar")
else
  # Volumes cannot be added to: the tree and the marker go in in one run, in the order of a
  # list that ends with the marker. rar stores folders after every file, so the list names
  # files and links only; their folders are made as they are unpacked.
  mkdir "$work/tree"
  cp -a "$folder/." "$work/tree/"
  : > "$work/tree/$marker"
  (cd "$work/tree" && find . -mindepth 1 -type d -empty | sed 's|^\./||') | while read -r empty; do
    echo "$me: warning: the empty folder $empty is not packed: a split archive holds files only" >&2
  done
  (cd "$work/tree" && { find . -mindepth 1 ! -type d ! -path "./$marker" | sed 's|^\./||' | LC_ALL=C sort
    echo "$marker"; } > "$work/list") || die "could not list $folder"
  (cd "$work/tree" && rar a -v"$volume_size" -ol -s- -m5 -qo- -idq -- "$work/kvsetup.rar" @"$work/list") ||
    die "rar could not pack $folder in volumes of $volume_size"
  mapfile -t parts < <(ls "$work"/kvsetup.part*.rar 2> /dev/null | sort -V)
  [ ${#parts[@]} -gt 0 ] || parts=("$work/kvsetup.rar")
  [ ${#parts[@]} -le 101 ] || die "${#parts[@]} volumes: at most 101 can be named (.dat, .d00 to .d99); choose a larger size"
fi

last=$(unrar lb -v "${parts[0]}" | tail -n 1)
[ "$last" = "$marker" ] || die "rar did not store $marker last (the last entry is $last)"

# Volumes of an earlier archive of that name would not belong to the new one.
rm -f "$stem".d[0-9][0-9]
# Renamed into place whole, so a failed run never leaves half an archive under the name; the
# first volume last, so that an archive under the name has all its volumes.
for ((i = ${#parts[@]} - 1; i >= 1; i--)); do
  mv -f "${parts[$i]}" "$(printf '%s.d%02d' "$stem" $((i - 1)))"
done
mv -f "${parts[0]}" "$out_abs"
volumes=
[ ${#parts[@]} -gt 1 ] && volumes=", ${#parts[@]} volumes"
echo "$me: $out_abs: $(unrar lb -v "$out_abs" | sort -u | wc -l) entries, $marker last$volumes"
