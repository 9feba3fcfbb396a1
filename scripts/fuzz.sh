#!/usr/bin/env bash
# Runs every libFuzzer target of a KV_FUZZ build for a bounded time each.
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS] [TARGET...]
# Each target starts from its checked-in corpus; what it learns goes to BUILD_DIR/fuzz-corpus/NAME,
# its output to BUILD_DIR/fuzz-logs/NAME.log, and a failing input to BUILD_DIR/fuzz-artifacts/.
# Exits 1 when any target found a fault (crash, hang, leak, sanitizer report or a failed check).
set -uo pipefail
build=${1:?usage: scripts/fuzz.sh BUILD_DIR [SECONDS] [TARGET...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
wanted=("$@")
[ -d "$build/fuzz" ] || { echo "no fuzz targets in $build (configure it with -DKV_FUZZ=ON)" >&2; exit 1; }
mkdir -p "$build/fuzz-corpus" "$build/fuzz-logs" "$build/fuzz-artifacts"

failed=()
for conf in "$build"/fuzz/*.conf; do
  name=$(basename "$conf" .conf)
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
  binary= corpus= dict= options= environment=
  # shellcheck disable=SC1090
  . "$conf"
  learned="$build/fuzz-corpus/$name"
  log="$build/fuzz-logs/$name.log"
  mkdir -p "$learned"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/fuzz-artifacts/$name-")
  [ -n "$dict" ] && args+=(-dict="$dict")
  # shellcheck disable=SC2206
  args+=($options)
  printf '%-10s %3d s ... ' "$name" "$seconds"
  # shellcheck disable=SC2086
  env $environment ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" "${args[@]}" "$learned" "$corpus" > "$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  if [ $rc -eq 0 ]; then
    echo "clean (${runs:-?} runs, ${cov:-cov: ?})"
  else
    echo "FAILED (exit $rc) — see $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' "$log" | sed 's/^/    /' | head -8
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]}"
  exit 1
fi
