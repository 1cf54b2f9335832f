#!/usr/bin/env bash
# Updates: the engine's downtime during a hot patch against its own cold start, both
# measured by bench/hot_patch_downtime in the same run (target: at most 1.5x); and the time
# from a push notice to the new engine answering against the same release fetched, staged
# and started directly, by bench/push_to_engine (target: at most 1.3x).
set -euo pipefail
build=${1:-build}
echo "== hot patch downtime"
"$build/bench/hot_patch_downtime" "$build/out/resources" 9 2>/dev/null
echo "== push notice to new engine"
"$build/bench/push_to_engine" "$build/out" 9 2>/dev/null
