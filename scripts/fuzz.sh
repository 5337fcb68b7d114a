#!/usr/bin/env bash
# Builds every libFuzzer target under fuzz/ with clang and runs each briefly.
# FUZZ_SECONDS sets the run time per target (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
shopt -s nullglob
sources=(fuzz/*.cpp)
if [ ${#sources[@]} -eq 0 ]; then echo "fuzz: no targets"; exit 0; fi

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEK_FUZZ=ON >/dev/null
cmake --build build/fuzz --target fuzz_all -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
status=0
for src in "${sources[@]}"; do
  name=$(basename "$src" .cpp)
  work=$(mktemp -d /tmp/vek-fuzz-"$name".XXXXXX)
  # Seeds under fuzz/corpus/<Name>/ are copied so the run never writes into the tree.
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  echo "fuzz: $name for ${seconds}s"
  if ! build/fuzz/fuzz/"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/" -print_final_stats=1 "$work" >"$work.log" 2>&1; then
    status=1
    tail -n 60 "$work.log"
    echo "fuzz: $name failed; crash input and log kept in $work"
    continue
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$work.log" || true
  rm -rf "$work" "$work.log"
done
exit $status
