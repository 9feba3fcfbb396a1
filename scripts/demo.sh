#!/usr/bin/env bash
# The demo: the update server's files on loopback, the stand-in for the product's main
# program, and the LiveUpdater and the help viewer started from a program folder of their own;
# then the installer, beside a kvsetup.dat packed here, writing its program group into the
# demo's own applications folder.
# Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
demo=$build/demo

# The demo's own server, whatever the build has built in (the vendor's).
host=${KELVORAN_UPDATE_HOST:-127.0.0.1:8077}
case $host in
  *:*) port=${host##*:} ;;
  *) port=80 ;;
esac
export KELVORAN_UPDATE_HOST=$host

rm -rf "$demo"
mkdir -p "$demo/kelvoran" "$demo/registry" "$demo/session"
chmod 700 "$demo/session"
cp -r "$top/demo/www" "$demo/www"

# The published upgrade points at this server, and its package is made here.
sed -i "s#http://127.0.0.1:8077/#http://$host/#" "$demo/www/lupdate/kvupd.ini"
python3 "$top/demo/make-package.py" "$demo/www/lupdate/kv150.zip"

# Signed updates, as a vendor publishes them: a signing key made for this demo, the package
# signed and listed in kvupd.ini with its checksum, then both descriptors signed after their
# last change; each file gets its statement (NAME.sig) with the release's serial and expiry.
"$top/scripts/make-update-key.sh" "$demo/vendor-key.pem" > "$demo/update-key.txt"
checksum=$("$top/scripts/sign-update.sh" "$demo/vendor-key.pem" "$demo/www/lupdate/kv150.zip" 2>/dev/null)
printf '%s\r\n' "$checksum" >> "$demo/www/lupdate/kvupd.ini"
"$top/scripts/sign-update.sh" "$demo/vendor-key.pem" "$demo/www/lupdate/kvupd.ini" "$demo/www/lupdate/kvupd.cfg" \
  > /dev/null 2>&1

# An installed Kelvoran 1.4, so the program check finds the 1.5 upgrade; the machine's update
# settings name the demo server and the demo's vendor key.
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\r\n"Version"="140"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran\\LiveUpdate]\r\n"Servers"="http://%s"\r\n"UpdateKey"="%s"\r\n' \
  "$host" "$(cat "$demo/update-key.txt")" > "$demo/registry/HKEY_LOCAL_MACHINE.reg"
export KELVORAN_REGISTRY_ROOT=$demo/registry
export KELVORAN_SESSION_DIR=$demo/session
# The serials this machine accepted (and the updater's log) stay with the demo, as its key does.
export XDG_STATE_HOME=$demo/state

cp "$build/bin/sigupdate" "$build/bin/webguide" "$demo/kelvoran/"
# The help shipped for reading offline, beside the program as a vendor ships it.
cp -r "$top/demo/www/dov" "$demo/kelvoran/help"

# The installer's own program folder: install beside kvsetup.dat, packed from a product folder
# of the built programs, the stand-in main program, its help page and a signature database.
mkdir -p "$demo/product/signatures" "$demo/setup" "$demo/destination" "$demo/home"
cp "$top/demo/product/Kelvoran" "$top/demo/product/kelvoranhelp.html" "$build/bin/sigupdate" "$demo/product/"
[ -x "$build/bin/webguide" ] && cp "$build/bin/webguide" "$demo/product/"
# The pictures the program group's menu entries show (docs/kvsetup.md names them).
cp "$top/updater/sigupdate.png" "$demo/product/Kelvoran.png"
cp "$top/updater/sigupdate.png" "$demo/product/sigupdate.png"
cp "$top/helpviewer/webguide-32.png" "$demo/product/webguide.png"
cp "$top/helpviewer/webguide-32.png" "$demo/product/kelvoranhelp.png"
python3 - "$demo/product/signatures/kvsig.dat" <<'PY'
import base64, random, sys
# Text that packs and unpacks at the pace of a real signature database, so that the
# progress bar has something to show.
rng = random.Random(2)
with open(sys.argv[1], "w") as f:
    for i in range(300000):
        f.write("KV%07d %s\n" % (i, base64.b64encode(rng.randbytes(48)).decode()))
PY
"$top/scripts/make-kvsetup.sh" "$demo/product" "$demo/setup/kvsetup.dat"
cp "$build/bin/install" "$demo/setup/install"
# Its program group lands in the demo's own applications folder, never the user's.
install_env=(HOME="$demo/home" XDG_DATA_HOME="$demo/home/.local/share" XDG_CONFIG_HOME="$demo/home/.config")
group=$demo/home/.local/share/applications/D\ Networks/Kelvoran

show_install() {
  echo "the installer wrote into $demo/destination:"
  (cd "$demo/destination" && find . -mindepth 1 | sort | sed 's/^/  /')
  echo "its program group in $group:"
  if [ -d "$group" ]; then
    find "$group" -mindepth 1 -printf '  %f\n' | sort
  else
    echo "  (none)"
  fi
  local lnk
  for lnk in "$group"/*.lnk; do
    [ -f "$lnk" ] || continue
    echo "  $(basename "$lnk") -> $(lnkinfo "$lnk" | sed -n 's/^[[:space:]]*Local path[[:space:]]*: //p' | head -n 1)"
  done
}

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

python3 -m http.server --bind 127.0.0.1 --directory "$demo/www" "$port" > "$demo/server.log" 2>&1 &
server=$!
pids+=($server)
for _ in $(seq 50); do
  if python3 - "$port" <<'PY' 2>/dev/null; then break; fi
import socket, sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2).close()
PY
  sleep 0.1
done
if ! kill -0 "$server" 2>/dev/null; then
  echo "the demo update server could not start on 127.0.0.1:$port:" >&2
  tail -n 1 "$demo/server.log" >&2
  echo "(is another program using the port? KELVORAN_UPDATE_HOST=127.0.0.1:OTHERPORT make demo picks another)" >&2
  exit 1
fi
echo "update server: http://$host/ serving $demo/www"
echo "updates signed with $demo/vendor-key.pem; change $demo/www/lupdate/kvupd.ini or kv150.zip to see them refused"
# The programs find the server through the machine's Servers setting, as an installed suite
# does; the environment variable would outrank it.
unset KELVORAN_UPDATE_HOST

"$build/bin/kv-ipc-server" < /dev/null > "$demo/main-program.log" 2>&1 &
pids+=($!)
echo "stand-in main program: listening on the session \"KelvoranIPC\" ($demo/main-program.log)"

show_notice() {
  sleep 0.5
  echo "what the main program received when the LiveUpdater closed:"
  grep -E '^block' "$demo/main-program.log" || echo "  (nothing)"
}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "starting the LiveUpdater; try CHECK FOR UPDATES on both update pages, then close it"
  (cd "$demo/kelvoran" && ./sigupdate)
  show_notice
  echo "starting the help viewer; follow the contents, press WWW for the home page in your browser, then close it"
  (cd "$demo/kelvoran" && ./webguide)
  echo "starting the installer in $demo/destination; right-click the folder list to create a folder, press INSTALL"
  (cd "$demo/destination" && env "${install_env[@]}" "$demo/setup/install")
  show_install
  exit 0
fi

echo "no display: running the LiveUpdater under a virtual X server"
xvfb-run -a -s "-screen 0 800x600x24" bash -s "$demo" "$build" "${install_env[@]}" <<'XVFB'
set -euo pipefail
demo=$1 build=$2
shift 2
install_env=("$@")
(cd "$demo/kelvoran" && exec ./sigupdate) > "$demo/sigupdate.log" 2>&1 &
app=$!
for _ in $(seq 100); do
  [ -s "$demo/kelvoran/sitenews.rtf" ] && break
  sleep 0.1
done
sleep 1.5
"$build/bin/kv-screenshot" "$demo/sigupdate.png" 278 187 394 307
echo "screenshot: $demo/sigupdate.png"
kill -TERM "$app"
wait "$app"

# The help viewer, with a stand-in for the user's web browser that notes what it was given.
mkdir -p "$demo/browser"
printf '#!/bin/sh\necho "$1" >> "%s/browser.log"\n' "$demo" > "$demo/browser/xdg-open"
chmod +x "$demo/browser/xdg-open"
(cd "$demo/kelvoran" && PATH="$demo/browser:$PATH" exec ./webguide) > "$demo/webguide.log" 2>&1 &
app=$!
for _ in $(seq 150); do
  grep -q 'GET /dov/scanning.html' "$demo/server.log" && grep -q 'GET /dov/contents.html' "$demo/server.log" && break
  sleep 0.1
done
sleep 1.5
"$build/bin/kv-screenshot" "$demo/webguide.png" 73 37 707 485
"$build/bin/kv-screenshot" "$demo/webguide-status.png" 73 503 707 19
echo "screenshots: $demo/webguide.png, $demo/webguide-status.png"
# WWW sits on the status bar, 648 pixels in and 4 down.
xdotool mousemove 737 514 click 1
for _ in $(seq 50); do
  [ -s "$demo/browser.log" ] && break
  sleep 0.1
done
echo "WWW handed the user's browser: $(cat "$demo/browser.log" 2>/dev/null || echo '(nothing)')"
kill -TERM "$app"
wait "$app"

# The installer, answered as a user would: a window manager gives its boxes the keyboard.
openbox --sm-disable > "$demo/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
(cd "$demo/destination" && exec env "${install_env[@]}" "$demo/setup/install") > "$demo/install.log" 2>&1 &
app=$!
window() {
  local id name
  for _ in $(seq 150); do
    for id in $(xdotool search --all --onlyvisible --pid "$app" --name '' 2>/dev/null); do
      name=$(xdotool getwindowname "$id" 2>/dev/null) || continue
      [ "$name" = "$1" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  echo "the installer showed no window \"$1\"" >&2
  return 1
}
press() { xdotool windowactivate --sync "$1" key --clearmodifiers "${@:2}"; }
press "$(window Confirm)" y
main=$(window " Choose Destination Directory ..")
# A folder for the product, from the folder list's popup menu.
xdotool windowactivate --sync "$main" mousemove --window "$main" 80 120 click 3
sleep 0.5
xdotool key c
press "$(window "Create Directory")" K e l v o r a n Return
sleep 1
# The client area's place on the screen, as the X server has it below the window manager's frame.
X=$(xwininfo -id "$main" | sed -n 's/^ *Absolute upper-left X: *//p')
Y=$(xwininfo -id "$main" | sed -n 's/^ *Absolute upper-left Y: *//p')
"$build/bin/kv-screenshot" "$demo/install-destination.png" "$X" "$Y" 368 289
# INSTALL, then the panel while the signature database comes out (into the installer's private
# folder in the destination, from which the files are moved into place at the end).
xdotool mousemove --window "$main" 300 264 click 1
for _ in $(seq 200); do
  compgen -G "$demo/destination/Kelvoran/.kvsetup-*/signatures/kvsig.dat" > /dev/null && break
  sleep 0.02
done
"$build/bin/kv-screenshot" "$demo/install-progress.png" "$X" "$Y" 368 289
echo "screenshots: $demo/install-destination.png, $demo/install-progress.png"
press "$(window Confirm)" y
press "$(window Information)" Return
wait "$app"
kill "$wm" 2>/dev/null || true
XVFB
echo "the LiveUpdater fetched: $(grep -o '"GET /lupdate/[^"]*"' "$demo/server.log" | tr '\n' ' ')"
echo "the help viewer fetched: $(grep -o '"GET /dov/[^"]*"' "$demo/server.log" | tr '\n' ' ')"
ls "$demo/kelvoran"
show_notice
show_install
