#!/usr/bin/env bash
# Makes an offline bundle for machines without a network (a USB stick): copies what an update
# server publishes under its document root TREE into DIR, laid out as on the server, for
# `sigupdate --check --from DIR`. Copied are lupdate/kvupd.cfg and lupdate/kvupd.ini with their
# signatures (.sig), and the upgrade package that kvupd.ini names, with its own .sig when the
# server has one. A descriptor without its signature is refused: the LiveUpdater takes a bundle
# only with signed updates. DIR must not exist yet or be empty.
# Usage: scripts/make-offline-bundle.sh TREE DIR
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 TREE DIR" >&2
  exit 2
fi
tree=${1%/}
out=${2%/}
fail() {
  echo "$0: $*" >&2
  exit 1
}
[ -d "$tree/lupdate" ] || fail "$tree has no lupdate folder: not an update server's tree"
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then fail "$out is not empty"; fi
for name in kvupd.cfg kvupd.ini; do
  [ -f "$tree/lupdate/$name" ] || fail "$tree/lupdate/$name is missing"
  [ -f "$tree/lupdate/$name.sig" ] || fail "$tree/lupdate/$name is not signed (no $name.sig; see scripts/sign-update.sh)"
done
# The package as kvupd.ini names it: an object name on the server, or a URL whose path it is.
url=$(sed -n 's/\r$//; s/^UpgradeURL=//p' "$tree/lupdate/kvupd.ini" | head -n 1)
[ -n "$url" ] || fail "$tree/lupdate/kvupd.ini names no UpgradeURL"
case $url in
  http://* | https://*) path=/${url#*://*/} ;;
  /*) path=$url ;;
  *) path=/$url ;;
esac
path=${path%%[?#]*}
case /$path/ in
  */../* | */./*) fail "the UpgradeURL $url steps out of the server's tree" ;;
esac
[ -f "$tree$path" ] || fail "the package $path that kvupd.ini names is not in $tree"

files=(lupdate/kvupd.cfg lupdate/kvupd.cfg.sig lupdate/kvupd.ini lupdate/kvupd.ini.sig "${path#/}")
[ -f "$tree$path.sig" ] && files+=("${path#/}.sig")
# Copied into a folder beside DIR first, so that a stick pulled out halfway holds no bundle
# that looks whole.
mkdir -p "$(dirname "$out")"
partial=$(mktemp -d "$out.partial.XXXXXX")
trap 'rm -rf "$partial"' EXIT
for file in "${files[@]}"; do
  mkdir -p "$partial/$(dirname "$file")"
  cp -- "$tree/$file" "$partial/$file"
done
sync -f "$partial" 2>/dev/null || true
if [ -e "$out" ]; then rmdir "$out"; fi
mv "$partial" "$out"
trap - EXIT
for file in "${files[@]}"; do echo "$out/$file"; done
