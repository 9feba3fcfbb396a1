#!/usr/bin/env bash
# The demo: the update server's files on loopback, the stand-in for the product's main
# program, and the LiveUpdater and the help viewer started from a program folder of their own.
# Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
demo=$build/demo

host=${KELVORAN_UPDATE_HOST:-$(sed -n 's/^KELVORAN_UPDATE_HOST:STRING=//p' "$build/CMakeCache.txt")}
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

# An installed Kelvoran 1.4, so the program check finds the 1.5 upgrade.
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\r\n"Version"="140"\r\n' \
  > "$demo/registry/HKEY_LOCAL_MACHINE.reg"
export KELVORAN_REGISTRY_ROOT=$demo/registry
export KELVORAN_SESSION_DIR=$demo/session

cp "$build/bin/sigupdate" "$build/bin/webguide" "$demo/kelvoran/"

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
  exit 0
fi

echo "no display: running the LiveUpdater under a virtual X server"
xvfb-run -a -s "-screen 0 800x600x24" bash -s "$demo" "$build" <<'XVFB'
set -euo pipefail
demo=$1 build=$2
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
XVFB
echo "the LiveUpdater fetched: $(grep -o '"GET /lupdate/[^"]*"' "$demo/server.log" | tr '\n' ' ')"
echo "the help viewer fetched: $(grep -o '"GET /dov/[^"]*"' "$demo/server.log" | tr '\n' ' ')"
ls "$demo/kelvoran"
show_notice
