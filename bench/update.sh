#!/usr/bin/env bash
# Updates: the engine's downtime during a hot patch against its own cold start, both
# measured by bench/hot_patch_downtime in the same run. Target: at most 1.5x.
set -euo pipefail
build=${1:-build}
echo "== hot patch downtime"
"$build/bench/hot_patch_downtime" "$build/out/resources" 9 2>/dev/null
