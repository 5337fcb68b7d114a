#!/usr/bin/env bash
# Sets up this machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# starts a private MariaDB for the database tests, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
# Benchmarks are built too, so that they keep building; they are run by hand (see bench/).
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEK_SANITIZE=ON -DVEK_BENCH=ON >/dev/null
cmake --build build/asan -j "$jobs"

dbdir=$(mktemp -d /tmp/vek-test-db.XXXXXX)
trap 'bash scripts/mariadb.sh stop "$dbdir" || true; rm -rf "$dbdir"' EXIT
exports=$(bash scripts/mariadb.sh start "$dbdir" throwaway) || { echo "test: the test MariaDB did not start" >&2; exit 1; }
eval "$exports"
export VEK_TEST_DB_SOCKET="$MYSQL_UNIX_PORT"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
# Threading code also runs under ThreadSanitizer, in a build of its own.
if [ -f scripts/tsan.sh ]; then bash scripts/tsan.sh || status=$?; fi
# Fuzz targets run briefly.
if [ -f scripts/fuzz.sh ]; then bash scripts/fuzz.sh || status=$?; fi

# The full suite runs last, so its summary closes the output.
(cd build/asan && ctest --output-on-failure -j "$jobs") || status=$?
exit $status
