#!/usr/bin/env bash
# Installs what the build, the tests and the demo need and is not there yet; with a group name
# (fuzz, bench, package) also what that needs. Safe to run again: it does nothing when everything is in place.
# Usage: scripts/install-deps.sh [GROUP...]
set -euo pipefail

packages=(
  cmake g++ clang clang-format make pkg-config ninja-build
  qt6-base-dev qt6-webengine-dev libgl-dev libxcb1-dev libfontconfig-dev
  libcurl4-openssl-dev libssl-dev openssl libnss3-tools libgtest-dev libgmock-dev libcpp-httplib-dev
  # the update signatures' checks (Ed25519 that refuses small-order keys)
  libsodium-dev
  libunrar5 rar unrar liblnk-utils libglib2.0-bin
  xvfb xauth xdotool x11-utils trayer openbox desktop-file-utils python3 zip
  dbus-daemon at-spi2-core python3-pyatspi x11-xserver-utils
  fonts-wine fonts-liberation
  # a real proxy server, with and without a login, for the proxy tests of both programs
  tinyproxy
  dpkg-dev help2man lintian appstream weston qt6-wayland python3-xdg
  # The menu icons' larger sizes are drawn from their scalable pictures.
  qt6-svg-dev
  # systemd-analyze verify for the LiveUpdater's user units (the package test)
  systemd
  # The installer's tests: a FAT image mounted through FUSE (no letter case, no links), and a
  # FUSE file system of their own that does not answer.
  fuse3 fusefat dosfstools python3-fusepy
  # The installer's tests kill a run at a chosen system call.
  strace
)
for group in "$@"; do
  case $group in
    # clang's libFuzzer and sanitizer runtimes come with libclang-rt-14-dev (clang itself is
    # there for every build: `make test` builds the tree with it too).
    fuzz) packages+=(libclang-rt-14-dev) ;;
    bench) packages+=(nginx curl time) ;;
    # CPack's .deb takes its library dependencies from dpkg-shlibdeps; the package test checks
    # it with lintian, desktop-file-validate and appstreamcli, so those are there for every build.
    package) packages+=(dpkg-dev lintian) ;;
    *) echo "install-deps.sh: unknown group '$group' (fuzz, bench, package)" >&2; exit 2 ;;
  esac
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# libunrar5 and rar live in Debian's non-free component.
enable_non_free() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    if grep -qE '^Components:.*\bmain\b' "$f" && ! grep -qE '^Components:.*\bnon-free\b' "$f"; then
      as_root sed -i -E '/^Components:/{/\bnon-free\b/!s/\bmain\b/main non-free/}' "$f"
    fi
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    if grep -qE '^deb .*/debian/? .* main' "$f" && ! grep -qE '^deb .*\bnon-free\b' "$f"; then
      as_root sed -i -E '/^deb .*\/debian\/? /{/\bnon-free\b/!s/\bmain\b/main non-free/}' "$f"
    fi
  done
  return 0
}

enable_non_free
export DEBIAN_FRONTEND=noninteractive
as_root apt-get update -qq
as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
