#!/usr/bin/env bash
# Runs the benchmarks of a build (make bench) and prints their goal table:
# what was measured, the reference it is measured against (a command run in
# the same bench, or the figure's plain goal), the goal and the figure.
#
#   BUILD_DIR     the build folder (default build)
#   BENCH_QUICK=1 fewer runs and the small sizes only (about a minute, for
#                 CI): the goals are shown but a missed one does not fail.
#
# Exit status: 0; 1 when a goal is missed (full mode only); 2 when a
# benchmark could not run. Timing is never asserted by the tests: this is the
# one place where figures meet their goals.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export BENCH_QUICK=${BENCH_QUICK:-0}
# The driver first: the server's benchmarks leave the disk busy writing back
# what they wrote for a while after they end.
benches=("$BUILD_DIR/bench/driver_bench" "$BUILD_DIR/bench/run_cost_bench")
# The commands that look at a list (gwy status, gwy showrecs) at its size.
benches+=("$BUILD_DIR/bench/list_commands_bench")
# gwy deliver against the same renames and syncs done by a plain C program.
benches+=("$BUILD_DIR/bench/deliver_bench")
# A telex sent on a line paced at 50 baud: the server against the line's rate.
benches+=("$BUILD_DIR/bench/line_bench")
for b in "${benches[@]}"; do
  [ -x "$b" ] || { echo "bench: $b is not built (make bench builds it)" >&2; exit 2; }
done

mode="full"
[ "$BENCH_QUICK" = "1" ] && mode="quick: goals not enforced"
echo "Goal table ($mode); medians of runs taken in turns with their references"
printf '%-46s %-34s %-12s %-12s %-6s %s\n' "what" "against" "goal" "measured" "" "figures"
status=0
for b in "${benches[@]}"; do
  # What earlier benchmarks wrote reaches the disk before the next group.
  sync
  "$b"
  rc=$?
  if [ $rc -ge 2 ]; then
    echo "bench: $(basename "$b") could not run (exit $rc)" >&2
    exit 2
  fi
  [ $rc -ne 0 ] && status=1
done
if [ $status -ne 0 ]; then
  echo "bench: a goal was missed" >&2
fi
exit $status
