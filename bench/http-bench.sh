#!/usr/bin/env bash
# Side by side: kv-http-get and curl fetching the same body from nginx on loopback.
# Usage: bench/http-bench.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
# Prints every run, then the median wall times, kv-http-get's largest peak memory and the
# ratio; exits 1 when kv-http-get misses its target (wall <= 1.05 x curl, peak < 64 MiB).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
size=${2:-512}
runs=${3:-5}
tool=$build/bench/kv-http-get
[ -x "$tool" ] || { echo "build $tool first (make build)" >&2; exit 1; }
"$here/../scripts/install-deps.sh" bench
nginx=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
chmod 755 "$work"
# The fetched copy goes to memory, so the disk's write-back stays out of the figures.
out_dir=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null; wait 2>/dev/null; rm -rf "$work" "$out_dir"' EXIT
mkdir -p "$work/www" "$work/logs"
head -c $((size * 1024 * 1024)) /dev/urandom > "$work/www/body.bin"
chmod 644 "$work/www/body.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# One process in the foreground, no user switch: the server lives and dies with this script.
cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/logs/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  types { application/octet-stream bin; }
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
# The server and the client each keep a processor of their own, the same two for both tools: a
# client the scheduler moves, or puts beside the server, changes a run's time by more than the
# difference being measured.
server_cpu=() client_cpu=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  allowed=($(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))'))
  server_cpu=(taskset -c "${allowed[-1]}")
  client_cpu=(taskset -c "${allowed[-2]}")
fi
"${server_cpu[@]}" "$nginx" -p "$work" -c "$work/nginx.conf" &
server=$!
url="http://127.0.0.1:$port/body.bin"
for _ in $(seq 50); do curl -s -o /dev/null -r 0-0 "$url" && break; sleep 0.1; done

run() {  # name command...: appends "wall_ns peak_kib" to $work/name.txt
  local name=$1; shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/rss" "${client_cpu[@]}" "$@"
  end=$(date +%s%N)
  cmp -s "$work/www/body.bin" "$out_dir/out" || { echo "$name: the body arrived wrong" >&2; exit 1; }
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
print(f"median wall: curl {curl_wall:.3f} s, kv-http-get {kv_wall:.3f} s, ratio {ratio:.3f} (target <= 1.05)")
print(f"peak memory: curl {curl_rss / 1024:.1f} MiB, kv-http-get {kv_rss / 1024:.1f} MiB (target < 64 MiB)")
sys.exit(0 if ratio <= 1.05 and kv_rss < 64 * 1024 else 1)
PY
