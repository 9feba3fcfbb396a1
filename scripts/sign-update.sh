#!/usr/bin/env bash
# Signs what the update server publishes: writes beside each FILE the signed statement
# FILE.sig (docs/updates.md gives its format): the file's name, size and SHA-256, a serial,
# when it was published and until when it holds, and the Ed25519 signature over those lines.
# Prints for each file the SHA256 line that kvupd.ini's [UGINFO] carries for a package. Sign a
# descriptor after its last change, and sign the files of one release in one run: they share
# its serial.
#
# Usage: scripts/sign-update.sh [--serial N] [--expires DAYS] KEYFILE FILE...
#   --serial N      the release's serial (a whole number); without it, one more than the last
#                   one signed with KEYFILE (kept in KEYFILE.serial), and at least the time in
#                   seconds, so that serials only grow
#   --expires DAYS  how long the statements hold (default 14 days)
set -euo pipefail
usage() {
  echo "usage: $0 [--serial N] [--expires DAYS] KEYFILE FILE..." >&2
  exit 2
}
serial= days=14
while [ $# -gt 0 ]; do
  case $1 in
    --serial) [ $# -ge 2 ] || usage; serial=$2; shift 2 ;;
    --expires) [ $# -ge 2 ] || usage; days=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || usage
case $serial in
  '') ;;
  0|[1-9]|[1-9][0-9]*) [ ${#serial} -le 18 ] || { echo "$0: --serial $serial is too large" >&2; exit 2; } ;;
  *) echo "$0: --serial must be a whole number, not '$serial'" >&2; exit 2 ;;
esac
case $days in
  [1-9]|[1-9][0-9]|[1-9][0-9][0-9]|[1-9][0-9][0-9][0-9]) ;;
  *) echo "$0: --expires must be a number of days from 1 to 9999, not '$days'" >&2; exit 2 ;;
esac
key=$1
shift
[ -r "$key" ] || { echo "$0: cannot read the signing key $key" >&2; exit 1; }

now=$(date -u +%s)
counter=$key.serial
last=0
if [ -f "$counter" ]; then
  last=$(tr -dc 0-9 < "$counter")
  last=${last:-0}
fi
if [ -z "$serial" ]; then
  serial=$((last + 1))
  [ "$serial" -ge "$now" ] || serial=$now
fi
# The counter keeps the highest serial signed, so that the next run without --serial is above it.
if [ "$serial" -gt "$last" ]; then
  (umask 077 && echo "$serial" > "$counter.new" && mv -f "$counter.new" "$counter")
fi
stamp() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }
published=$(stamp "$now")
expires=$(stamp $((now + days * 86400)))

for file in "$@"; do
  name=$(basename -- "$file")
  sum=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
  body=$(mktemp)
  trap 'rm -f "$body"' EXIT
  printf 'Kelvoran update statement 1\nname: %s\nsize: %s\nsha256: %s\nserial: %s\npublished: %s\nexpires: %s\n' \
    "$name" "$(stat -c %s -- "$file")" "$sum" "$serial" "$published" "$expires" > "$body"
  signature=$(openssl pkeyutl -sign -rawin -inkey "$key" -in "$body" | openssl base64 -A)
  { cat "$body"; printf 'signature: %s\n' "$signature"; } > "$file.sig.new"
  mv -f "$file.sig.new" "$file.sig"
  rm -f "$body"
  echo "$file.sig written (serial $serial, expires $expires)" >&2
  echo "SHA256=$sum"
done
