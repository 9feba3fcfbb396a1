#!/usr/bin/env bash
# Packs a product folder into the installer's archive kvsetup.dat: the folder's tree as it
# is, then the completion marker kvsetup.end at the top level as the last entry, so that the
# installer sees the marker only once everything else has been written.
# Usage: scripts/make-kvsetup.sh PRODUCT_FOLDER OUT
set -euo pipefail

marker=kvsetup.end
me=make-kvsetup

if [ $# -ne 2 ]; then
  echo "usage: $0 PRODUCT_FOLDER OUT" >&2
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
# The program group's shortcuts point at these.
for target in Kelvoran sigupdate kelvoranhelp.html webguide; do
  [ -e "$folder/$target" ] || echo "$me: warning: $folder has no $target; its shortcut will point at nothing" >&2
done

out_dir=$(cd "$(dirname "$out")" && pwd) || die "the folder of $out does not exist"
out_abs=$out_dir/$(basename "$out")
work=$(mktemp -d "$out_dir/.kvsetup.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Non-solid, symbolic links kept as links, names relative to the product folder.
(cd "$folder" && rar a -r -ol -s- -m5 -idq -- "$work/kvsetup.rar" .) || die "rar could not pack $folder"
: > "$work/$marker"
(cd "$work" && rar a -s- -idq -- kvsetup.rar "$marker") || die "rar could not add $marker"

last=$(unrar lb "$work/kvsetup.rar" | tail -n 1)
[ "$last" = "$marker" ] || die "rar did not store $marker last (the last entry is $last)"

# Renamed into place whole, so a failed run never leaves half an archive under the name.
mv -f "$work/kvsetup.rar" "$out_abs"
echo "$me: $out_abs: $(unrar lb "$out_abs" | wc -l) entries, $marker last"
