#!/usr/bin/env bash
# Makes the vendor's update-signing key: a new Ed25519 private key in KEYFILE (mode 0600, never
# overwritten), and prints the public key as the LiveUpdater's UpdateKey setting takes it (the
# base64 text of its 32 raw bytes). Keep KEYFILE off the update server.
# Usage: scripts/make-update-key.sh KEYFILE
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 KEYFILE" >&2
  exit 2
fi
key=$1
if [ -e "$key" ] || [ -L "$key" ]; then
  echo "$0: $key exists; a signing key is never overwritten" >&2
  exit 1
fi
umask 077
openssl genpkey -algorithm ed25519 -out "$key"
chmod 600 "$key"
# The DER public key is a fixed 12-byte header and the 32 bytes of the key.
openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | openssl base64 -A
echo
