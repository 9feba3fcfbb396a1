#!/bin/bash
# How the LiveUpdater copes with a large site news: serves NEWS_FILE as the news, starts
# sigupdate offscreen in a fresh program folder, waits until the news is stored, lets the
# window work for SETTLE seconds, then sends SIGTERM. Prints the seconds from the signal
# to the end of the process and its peak resident memory.
# Without NEWS_FILE it makes the set of hostile news of bench/README.md and runs each in turn.
# Usage: bench/news-bench.sh BUILD_DIR [NEWS_FILE [SETTLE_SECONDS]]
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${2:-}" ]; then
  set_dir=$(mktemp -d /tmp/kv-news-set.XXXXXX)
  trap 'rm -rf "$set_dir"' EXIT
  python3 - "$set_dir" <<'PY'
import sys
d = sys.argv[1]
open(f"{d}/par400k.rtf", "w").write("{\\rtf1 " + "x\\par " * 400000 + "}")
open(f"{d}/par600k.rtf", "w").write("{\\rtf1 " + "x\\par " * 600000 + "}")
open(f"{d}/word1m.txt", "w").write("w" * 1000000)
open(f"{d}/word5m.txt", "w").write("w" * 5000000)
open(f"{d}/dash1m.txt", "w").write("-" * 1000000)
open(f"{d}/comb1m.txt", "w", encoding="utf-8").write("a" + "\u0301" * 1000000)
# Sizes that Qt's layout cannot take: letters, spaces and line breaks past 8,388,607 pixels in all.
open(f"{d}/font5k.rtf", "w").write("{\\rtf1 \\fs3276 " + "x\\par " * 5000 + "}")
open(f"{d}/space5k.rtf", "w").write("{\\rtf1 \\sb31680 " + "x\\par " * 5000 + "}")
open(f"{d}/line445k.rtf", "w").write("{\\rtf1 " + "\\line" * 445000 + "}")
line = "abcdefgh " * 8 + "\r\n"
for name, size in (("plain20m.txt", 20_000_000), ("plain100m.txt", 100_000_000)):
    with open(f"{d}/{name}", "w", newline="") as f:
        f.write(line * (size // len(line)))
PY
  status=0
  for f in par400k.rtf par600k.rtf word1m.txt word5m.txt dash1m.txt comb1m.txt font5k.rtf space5k.rtf line445k.rtf \
           plain20m.txt plain100m.txt; do
    "$0" "$build" "$set_dir/$f" 0 || status=1
  done
  exit $status
fi
news=$2
settle=${3:-1}
work=$(mktemp -d /tmp/kv-news-bench.XXXXXX)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 "$here/serve-file.py" "$port" "$news" &
server=$!
mkdir -p "$work/kelvoran" "$work/session" "$work/registry"
chmod 700 "$work/session"
cp "$build/bin/sigupdate" "$work/kelvoran/"
size=$(stat -c %s "$news")
# The LiveUpdater stops a news download at the block that would pass 16 MiB.
stored_size=$(( size < 16777216 ? size : 16777216 - 8192 ))
sleep 0.3

export QT_QPA_PLATFORM=offscreen KELVORAN_UPDATE_HOST=127.0.0.1:$port
export KELVORAN_SESSION_DIR=$work/session KELVORAN_REGISTRY_ROOT=$work/registry
( cd "$work/kelvoran" && exec /usr/bin/time -f '%M' -o "$work/rss" ./sigupdate >"$work/out" 2>&1 ) &
runner=$!
start=$(date +%s.%N)
while [ "$(stat -c %s "$work/kelvoran/sitenews.rtf" 2>/dev/null || echo 0)" -lt "$stored_size" ]; do
  sleep 0.05
  if ! kill -0 $runner 2>/dev/null; then echo "sigupdate ended early:"; cat "$work/out"; exit 1; fi
done
stored=$(date +%s.%N)
sleep "$settle"
pid=$(pgrep -P "$runner" sigupdate)
signalled=$(date +%s.%N)
kill -TERM "$pid"
limit=$(( $(date +%s) + ${KV_BENCH_LIMIT:-120} ))
while kill -0 $runner 2>/dev/null; do
  if [ "$(date +%s)" -ge "$limit" ]; then
    kill -KILL "$pid"; wait $runner || true
    echo "news $(basename "$news") ($size bytes): fetched in $(echo "$stored - $start" | bc) s; not closed ${KV_BENCH_LIMIT:-120} s after SIGTERM (killed)"
    exit 1
  fi
  sleep 0.02
done
ended=$(date +%s.%N)
wait $runner || true
echo "news $(basename "$news") ($size bytes): fetched in $(printf %.2f "$(echo "$stored - $start" | bc)") s," \
     "closed $(printf %.2f "$(echo "$ended - $signalled" | bc)") s after SIGTERM, peak RSS $(( $(cat "$work/rss") / 1024 )) MiB"
