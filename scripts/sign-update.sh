#!/usr/bin/env bash
# Signs what the update server publishes: writes FILE.sig (the 64 raw bytes of an Ed25519
# signature over FILE's exact bytes) beside each FILE, and prints for each the SHA256 line
# that kvupd.ini's [UGINFO] carries for a package. Sign a descriptor after its last change.
# Usage: scripts/sign-update.sh KEYFILE FILE...
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 KEYFILE FILE..." >&2
  exit 2
fi
key=$1
shift
for file in "$@"; do
  openssl pkeyutl -sign -rawin -inkey "$key" -in "$file" -out "$file.sig.new"
  mv -f "$file.sig.new" "$file.sig"
  echo "$file.sig written" >&2
  echo "SHA256=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)"
done
