#!/usr/bin/env bash
# Start cost of the command-line modes against /bin/true, whole processes, same run.
set -euo pipefail
build=${1:-build}
exe="$build/out/vorel"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export VOREL_HOME="$out/home"
hyperfine -N --warmup 50 --runs 1000 --export-json "$out/startup.json" \
  -n true /bin/true -n version "$exe --version" -n ota-health "$exe --ota-health" >/dev/null
python3 - "$out/startup.json" <<'PY'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
base = results["true"]["median"]
print("start cost (median of 1000 runs, hyperfine -N):")
for name in ("true", "version", "ota-health"):
    median = results[name]["median"]
    print(f"  {name:<11} {median * 1000:7.3f} ms   {median / base:5.2f}x /bin/true")
PY
