#!/bin/sh
# Builds a 200 MiB RAR archive (half random data stored, half text compressed) and times
# kv-rar-extract against unrar x on it: wall time and peak memory by /usr/bin/time -v.
#
#   bench/rar-bench.sh [BUILD_DIR] [WORK_DIR] [RUNS] [OUT_DIR]
#
# BUILD_DIR holds bench/kv-rar-extract (default build-rar-rel, a Release build); WORK_DIR
# holds the archive, which is kept between runs of the script (default /tmp/kv-rar-bench);
# OUT_DIR is where both extract to (default WORK_DIR/out; a tmpfs such as /dev/shm/kv-out
# takes the disk's write-back out of the figures).
set -eu

BUILD=${1:-build-rar-rel}
WORK=${2:-/tmp/kv-rar-bench}
RUNS=${3:-9}
OUT=${4:-$WORK/out}
TOOL=$BUILD/bench/kv-rar-extract
ARCHIVE=$WORK/bench.rar
MIB=1048576

[ -x "$TOOL" ] || { echo "no $TOOL: build the kv-rar-extract target first" >&2; exit 2; }
for cmd in rar unrar /usr/bin/time awk openssl; do
  command -v "$cmd" >/dev/null || { echo "missing $cmd" >&2; exit 2; }
done
mkdir -p "$WORK"

if [ ! -f "$ARCHIVE" ]; then
  echo "building $ARCHIVE ..."
  rm -rf "$WORK/src"
  mkdir -p "$WORK/src/random" "$WORK/src/text"
  # Random data from a fixed key, the same on every machine: 4 files of 25 MiB.
  for i in 1 2 3 4; do
    openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0$i -iv 0 </dev/zero 2>/dev/null |
      head -c $((25 * MIB)) >"$WORK/src/random/part$i.bin"
  done
  # Text from a fixed vocabulary and seed: 4 files of 25 MiB.
  for i in 1 2 3 4; do
    awk -v seed="$i" -v limit=$((25 * MIB)) 'BEGIN {
      srand(seed)
      n = split("signature trojan update scanner kelvoran archive install folder network " \
                "registry program window message server version upgrade network file text " \
                "the of and to in is for with on by from at as an be this that", w, " ")
      size = 0
      while (size < limit) {
        line = ""
        for (j = 0; j < 12; j++) line = line w[int(rand() * n) + 1] " "
        line = line int(rand() * 100000)
        print line
        size += length(line) + 1
      }
    }' | head -c $((25 * MIB)) >"$WORK/src/text/part$i.txt"
  done
  (cd "$WORK/src" && rar a -idq -qo- -m0 ../bench.rar random && rar a -idq -qo- -m3 ../bench.rar text)
  rm -rf "$WORK/src"
fi
ls -l "$ARCHIVE"

# One run: prints "seconds kbytes". The wall time is taken in nanoseconds around the run
# (time -v gives only hundredths); time -v gives the peak resident memory.
measure() {
  rm -rf "$OUT"
  mkdir -p "$OUT"
  sync
  start=$(date +%s%N)
  /usr/bin/time -v -o "$WORK/time.txt" "$@" >/dev/null
  end=$(date +%s%N)
  awk -F': ' -v ns=$((end - start)) '/Maximum resident set size/ { kb = $2 }
              END { printf "%.4f %d\n", ns / 1e9, kb }' "$WORK/time.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$WORK/kv.txt"
: >"$WORK/unrar.txt"
# A warm-up of each, then the two take turns so that both see the same cache and disk.
measure "$TOOL" "$ARCHIVE" "$OUT" >/dev/null
measure unrar x -inul -o+ "$ARCHIVE" "$OUT/" >/dev/null
i=0
while [ $i -lt "$RUNS" ]; do
  measure "$TOOL" "$ARCHIVE" "$OUT" >>"$WORK/kv.txt"
  measure unrar x -inul -o+ "$ARCHIVE" "$OUT/" >>"$WORK/unrar.txt"
  i=$((i + 1))
done
rm -rf "$OUT"

kv_t=$(cut -d' ' -f1 "$WORK/kv.txt" | median)
un_t=$(cut -d' ' -f1 "$WORK/unrar.txt" | median)
kv_m=$(cut -d' ' -f2 "$WORK/kv.txt" | sort -n | tail -1)
un_m=$(cut -d' ' -f2 "$WORK/unrar.txt" | sort -n | tail -1)
echo "runs: $RUNS each"
echo "kv-rar-extract: median wall ${kv_t} s, peak RSS ${kv_m} KiB"
echo "unrar x:        median wall ${un_t} s, peak RSS ${un_m} KiB"
awk -v a="$kv_t" -v b="$un_t" -v c="$kv_m" -v d="$un_m" 'BEGIN {
  tr = a / b; mr = c / d
  printf "time ratio %.3f (target <= 1.10), memory ratio %.3f (target <= 1.20)\n", tr, mr
  exit (tr <= 1.10 && mr <= 1.20) ? 0 : 1
}'
