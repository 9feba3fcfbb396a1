#!/usr/bin/env bash
# Refuses a build that must not become a released package: one that talks to a loopback update
# server, or one without the vendor's update key (a package users install verifies what it
# downloads with no setting at all). `make package` runs it on its build folder.
# Usage: scripts/check-release-build.sh BUILD_DIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$1
cache=$build/CMakeCache.txt
[ -r "$cache" ] || { echo "make package: $build is not a configured build (no CMakeCache.txt)" >&2; exit 1; }
host=$(sed -n 's/^KELVORAN_UPDATE_HOST:STRING=//p' "$cache")
case $host in
  127.*|localhost|localhost:*|"[::1]"*)
    echo "make package: $build has the loopback update server $host built in; a released package names the vendor's:" >&2
    echo "  cmake -S . -B $build -DKELVORAN_UPDATE_HOST=liveupdate.dastrell.example" >&2
    exit 1 ;;
esac
keys=$(sed -n 's/^KELVORAN_UPDATE_KEYS:STRING=//p' "$cache")
if [ -z "${keys//[[:space:]]/}" ]; then
  echo "make package: $build has no update key built in (KELVORAN_UPDATE_KEYS); a released package verifies what it downloads:" >&2
  echo "  cmake -S . -B $build -DKELVORAN_UPDATE_KEYS=\"KEY\"  (the key scripts/make-update-key.sh printed)" >&2
  exit 1
fi
