#!/usr/bin/env bash
# Runs the randomized lifetime harness for many seeds in parallel and reports
# the failing ones with their seeds.
#
#   scripts/lifetime-seeds.sh BUILD_DIR [FIRST] [COUNT] [JOBS]
#
# BUILD_DIR is a configured build (build-dev, build-sanitize, build-tsan) with
# the target animations_LifetimeHarnessTest built; seeds FIRST .. FIRST+COUNT-1
# (default 1 and 100) run JOBS at a time (default: the number of processors),
# each its own process. The log of each failing seed is kept in
# BUILD_DIR/lifetime-seeds/seed-N.log; replay one with
#   KELVO_LIFETIME_SEED=N BUILD_DIR/tests/animations_LifetimeHarnessTest
# KELVO_LIFETIME_MS and KELVO_LIFETIME_PATIENCE pass through to every run.
# Exits non-zero when a seed failed.
set -euo pipefail

if [[ $# -lt 1 || ! -d $1 ]]; then
    sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
build=$(cd "$1" && pwd)
first=${2:-1}
count=${3:-100}
jobs=${4:-$(nproc)}
harness="$build/tests/animations_LifetimeHarnessTest"
if [[ ! -x $harness ]]; then
    echo "lifetime-seeds: $harness is not built (cmake --build $1 --target animations_LifetimeHarnessTest)" >&2
    exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
logs="$build/lifetime-seeds"
mkdir -p "$logs"
rm -f "$logs"/seed-*.log "$logs"/failed
# A copy of its own, so that a rebuild meanwhile does not pull the program
# from under the runs.
cp "$harness" "$logs/harness"
harness="$logs/harness"

export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$source_dir/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$source_dir/scripts/tsan.supp}
export harness logs

# One seed: its log is kept only when it fails.
run_seed() {
    local seed=$1 log="$logs/seed-$1.log"
    local status=0
    # In a subshell of its own, so that a crash is reported here and not by bash.
    (KELVO_LIFETIME_SEED=$seed exec "$harness" --gtest_filter="LifetimeHarness.*" >"$log" 2>&1) 2>/dev/null || status=$?
    if [[ $status -eq 0 ]]; then
        rm -f "$log"
        return 0
    fi
    echo "lifetime-seeds: seed $seed ended with exit status $status" >>"$log"
    local why
    why=$(grep -a -m1 -E 'HUNG|FAILED|ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error|terminate called' "$log" || true)
    echo "seed $seed failed (exit status $status): ${why:-see the log} ($log)"
    echo "$seed" >>"$logs/failed"
    return 0
}
export -f run_seed

start=$(date +%s)
seq "$first" $((first + count - 1)) | xargs -P "$jobs" -I{} bash -c 'run_seed {}'
took=$(($(date +%s) - start))

if [[ -s $logs/failed ]]; then
    failed=$(sort -n "$logs/failed" | tr '\n' ' ')
    echo "lifetime-seeds: $(wc -l <"$logs/failed") of $count seeds failed in ${took}s: $failed"
    exit 1
fi
echo "lifetime-seeds: all $count seeds ($first..$((first + count - 1))) passed in ${took}s"
