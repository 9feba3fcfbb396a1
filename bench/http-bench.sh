#!/usr/bin/env bash
# Side by side: kv-http-get and curl fetching the same 512 MiB body from a loopback server.
# Usage: bench/http-bench.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
build=${1:-build}
size=${2:-512}
runs=${3:-3}
tool=$build/bench/kv-http-get
[ -x "$tool" ] || { echo "build $tool first (make build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
head -c $((size * 1024 * 1024)) /dev/urandom > "$work/body.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work" "$port" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
url="http://127.0.0.1:$port/body.bin"

measure() {  # name command...: prints wall seconds and peak KiB of each run
  local name=$1; shift
  for i in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@"
    cmp -s "$work/body.bin" "$work/out" || { echo "$name: wrong body" >&2; exit 1; }
    read -r wall rss < "$work/time"
    echo "$name run $i: wall ${wall}s, peak ${rss} KiB"
    rm -f "$work/out"
  done
}
measure curl curl -s -o "$work/out" "$url"
measure kv-http-get "$tool" "$url" "$work/out"
