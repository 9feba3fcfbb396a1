#!/usr/bin/env bash
# The LiveUpdater's package download beside curl's, on loopback, with the built sigupdate's
# program check from the command line (what a user's download goes through: the descriptor,
# the checksum, the kept file):
#   resume  the package cut at half by the server, then the timed second check that resumes it,
#           against `curl -C -` resuming the same cut file;
#   proxy   the whole package through tinyproxy, against `curl -x` through the same proxy.
# Usage: bench/download-bench.sh resume|proxy [BUILD_DIR] [SIZE_MIB] [RUNS]
# Prints every run, the median wall times and the ratio; exits 1 when sigupdate takes more
# than 1.10 x curl's time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:?resume or proxy}
build=$(cd "${2:-build}" && pwd)
size=${3:-512}
runs=${4:-5}
[ -x "$build/bin/sigupdate" ] || { echo "build $build/bin/sigupdate first (make build)" >&2; exit 1; }
"$here/../scripts/install-deps.sh" bench

work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/program" "$work/registry" "$work/home" "$work/curl"
head -c $((size * 1024 * 1024)) /dev/urandom > "$work/www/kv150.zip"
sum=$(sha256sum "$work/www/kv150.zip" | cut -d' ' -f1)
cp "$build/bin/sigupdate" "$work/program/sigupdate"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)

# The server and the clients each keep a processor of their own, the same for both tools.
server_cpu=() client_cpu=() proxy_cpu=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 3 ]; then
  allowed=($(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))'))
  server_cpu=(taskset -c "${allowed[-1]}")
  client_cpu=(taskset -c "${allowed[-2]}")
  proxy_cpu=(taskset -c "${allowed[-3]}")
fi
"${server_cpu[@]}" python3 "$here/serve-ranges.py" "$port" "$work/www" &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/whole/x" && break; sleep 0.1; done

machine="[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\r\n\"Version\"=\"140\"\r\n"
curl_proxy=()
if [ "$mode" = proxy ]; then
  proxy_port=$(free_port)
  printf 'Port %s\nListen 127.0.0.1\nTimeout 600\nLogLevel Error\nLogFile "%s"\nAllow 127.0.0.1\nDisableViaHeader Yes\n' \
    "$proxy_port" "$work/tinyproxy.log" > "$work/tinyproxy.conf"
  "${proxy_cpu[@]}" /usr/bin/tinyproxy -d -c "$work/tinyproxy.conf" > /dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do curl -s -o /dev/null -x "http://127.0.0.1:$proxy_port" "http://127.0.0.1:$port/whole/x" && break; sleep 0.1; done
  machine+="\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran\\LiveUpdate]\r\n\"Proxy\"=\"http://127.0.0.1:$proxy_port\"\r\n"
  curl_proxy=(-x "http://127.0.0.1:$proxy_port")
fi
printf "Windows Registry Editor Version 5.00\r\n\r\n$machine" > "$work/registry/HKEY_LOCAL_MACHINE.reg"
kind=$([ "$mode" = resume ] && echo cut || echo whole)

sigupdate() {
  (cd "$work/program" && env -u KELVORAN_UPDATE_KEYS QT_QPA_PLATFORM=offscreen HOME="$work/home" \
    XDG_STATE_HOME="$work/home/state" KELVORAN_REGISTRY_ROOT="$work/registry" \
    KELVORAN_UPDATE_HOST="127.0.0.1:$port" "${client_cpu[@]}" ./sigupdate --program --quiet) || return $?
}
timed() {  # name command...: the command's wall time in ns, appended to $work/name.txt
  local name=$1; shift
  local start end status=0
  start=$(date +%s%N)
  "$@" || status=$?
  end=$(date +%s%N)
  echo "$((end - start))" >> "$work/$name.txt"
  awk -v n="$name" -v ns="$((end - start))" 'BEGIN { printf "%-10s wall %6.3f s\n", n, ns / 1e9 }'
  return $status
}

: > "$work/curl.txt"
: > "$work/sigupdate.txt"
for i in $(seq "$runs"); do
  url="http://127.0.0.1:$port/$kind/$i/kv150.zip"
  # curl's own address: the server cuts only the first request for each.
  curl_url="http://127.0.0.1:$port/$kind/$i-curl/kv150.zip"
  printf '[UGINFO]\r\nTitle=Kelvoran 1.5\r\nCurVer=150\r\nUpgradeURL=%s\r\nBase=kv150.zip\r\nSHA256=%s\r\n' \
    "$url" "$sum" > "$work/www/kvupd.ini"
  rm -f "$work/program/kv150.zip" "$work/curl/out"
  if [ "$mode" = resume ]; then
    # The first of each: cut at half by the server, the half kept.
    sigupdate 2> /dev/null && { echo "the cut download was stored" >&2; exit 1; }
    ls "$work/program"/.kvdownload-resume-kv150.zip.part > /dev/null
    "${client_cpu[@]}" curl -s -o "$work/curl/out" "$curl_url" && { echo "curl's cut download ended well" >&2; exit 1; }
    timed sigupdate sigupdate || [ $? -eq 10 ]
    timed curl "${client_cpu[@]}" curl -s -C - -o "$work/curl/out" "$curl_url"
    # What curl does not do and the LiveUpdater must: the checksum of the whole package.
    timed sha256sum "${client_cpu[@]}" sha256sum "$work/curl/out" > /dev/null
  else
    timed sigupdate sigupdate || [ $? -eq 10 ]
    timed curl "${client_cpu[@]}" curl -s "${curl_proxy[@]}" -o "$work/curl/out" "$curl_url"
  fi
  cmp -s "$work/www/kv150.zip" "$work/program/kv150.zip" || { echo "sigupdate's package arrived wrong" >&2; exit 1; }
  cmp -s "$work/www/kv150.zip" "$work/curl/out" || { echo "curl's copy arrived wrong" >&2; exit 1; }
done

python3 - "$work" "$mode" <<'PY'
import statistics, sys
work, mode = sys.argv[1], sys.argv[2]
def median(name):
    return statistics.median(int(l) for l in open(f"{work}/{name}.txt")) / 1e9
curl, kv = median("curl"), median("sigupdate")
ratio = kv / curl
print(f"{mode}: median wall: curl {curl:.3f} s, sigupdate {kv:.3f} s, ratio {ratio:.3f} (target <= 1.10)")
try:
    checked = curl + median("sha256sum")
    print(f"{mode}: curl and then sha256sum of the whole file {checked:.3f} s, ratio {kv / checked:.3f}")
except FileNotFoundError:
    pass
sys.exit(0 if ratio <= 1.10 else 1)
PY
