#!/usr/bin/env bash
# Side by side: kv-http-get and curl fetching the same body from a loopback server.
# Usage: bench/http-bench.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
# Prints every run, then the median wall times, kv-http-get's largest peak memory and the
# ratio; exits 1 when kv-http-get misses its target (wall <= 1.15 x curl, peak < 64 MiB).
set -euo pipefail
build=${1:-build}
size=${2:-512}
runs=${3:-5}
tool=$build/bench/kv-http-get
[ -x "$tool" ] || { echo "build $tool first (make build)" >&2; exit 1; }

work=$(mktemp -d)
# The fetched copy goes to memory when it can, so the disk's write-back stays out of the figures.
out_dir=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf "$work" "$out_dir"' EXIT
head -c $((size * 1024 * 1024)) /dev/urandom > "$work/body.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 "$(dirname "$0")/serve-file.py" "$port" "$work/body.bin" &
server=$!
for _ in $(seq 50); do curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$port/body.bin" && break; sleep 0.1; done
url="http://127.0.0.1:$port/body.bin"

run() {  # name command...: appends "wall_ns peak_kib" to $work/name.txt
  local name=$1; shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/rss" "$@"
  end=$(date +%s%N)
  cmp -s "$work/body.bin" "$out_dir/out" || { echo "$name: the body arrived wrong" >&2; exit 1; }
  rm -f "$out_dir/out"
  echo "$((end - start)) $(cat "$work/rss")" >> "$work/$name.txt"
  awk -v n="$name" -v ns="$((end - start))" -v kib="$(cat "$work/rss")" \
    'BEGIN { printf "%-12s wall %6.3f s  peak %7d KiB\n", n, ns / 1e9, kib }'
}

run curl curl -s -o "$out_dir/out" "$url"  # warm the page cache
: > "$work/curl.txt"
for i in $(seq "$runs"); do
  run curl curl -s -o "$out_dir/out" "$url"
  run kv-http-get "$tool" "$url" "$out_dir/out"
done

python3 - "$work" <<'PY'
import statistics, sys
work = sys.argv[1]
def load(name):
    rows = [tuple(map(int, l.split())) for l in open(f"{work}/{name}.txt")]
    return statistics.median(r[0] for r in rows) / 1e9, max(r[1] for r in rows)
curl_wall, curl_rss = load("curl")
kv_wall, kv_rss = load("kv-http-get")
ratio = kv_wall / curl_wall
print(f"median wall: curl {curl_wall:.3f} s, kv-http-get {kv_wall:.3f} s, ratio {ratio:.3f} (target <= 1.15)")
print(f"peak memory: curl {curl_rss / 1024:.1f} MiB, kv-http-get {kv_rss / 1024:.1f} MiB (target < 64 MiB)")
sys.exit(0 if ratio <= 1.15 and kv_rss < 64 * 1024 else 1)
PY
