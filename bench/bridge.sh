#!/usr/bin/env bash
# MCP round trip through the bridge against direct HTTP to the engine, same run.
set -euo pipefail
build=${1:-build}
"$build/bench/bridge_roundtrip" "$build/out/vorel" "$build/out/resources" "${MESSAGES:-5000}"
