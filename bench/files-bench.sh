#!/bin/bash
# Peak memory and time of reading hostile working files: a kvupd.ini of SIZE_MIB MiB of k=v
# lines, a kvupd.cfg that is one line of LINE_MIB MiB, an iphist.dat of SIZE_MIB MiB.
# Usage: bench/files-bench.sh BUILD_DIR [SIZE_MIB] [LINE_MIB] [WORK_DIR]
set -euo pipefail
build=${1:?build folder}
size=${2:-50}
line=${3:-1024}
work=${4:-$(mktemp -d /tmp/kv-files-bench.XXXXXX)}
mkdir -p "$work/hist"
[ -f "$work/kvupd.ini" ] || python3 - "$work" "$size" "$line" <<'PY'
import sys
work, size, line = sys.argv[1], int(sys.argv[2]) << 20, int(sys.argv[3]) << 20
with open(f"{work}/kvupd.ini", "w", newline="") as f:
    f.write("[UGINFO]\r\nTitle=Kelvoran\r\n")
    n, written = 0, 0
    while written < size:
        s = f"k{n}=v{n}\r\n"
        f.write(s)
        written += len(s)
        n += 1
with open(f"{work}/kvupd.cfg", "wb") as f:
    f.write(b"Kelvoran\r\n")
    block = b"0" * (1 << 20)
    for _ in range(line >> 20):
        f.write(block)
    f.write(b"\r\n%cnt%5\r\n")
with open(f"{work}/hist/iphist.dat", "w", newline="") as f:
    f.write(("10.0.0.1\r\n" * (size // 10)))
PY
for kind in ini cfg hist; do
  file=$work/kvupd.$kind
  [ "$kind" = hist ] && file=$work/hist
  out=$(/usr/bin/time -f '%M' -o "$work/rss" "$build/bench/kv-files-bench" "$kind" "$file" || true)
  echo "$out; peak RSS $(( $(tail -1 "$work/rss") / 1024 )) MiB"
done
[ -z "${4:-}" ] && rm -rf "$work"
