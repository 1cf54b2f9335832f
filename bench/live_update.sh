#!/usr/bin/env bash
# From an MCP update_element to the change painted in an open live view, against the same
# tool call's round trip to the engine (bench/live_update.cpp). Runs the engine of the build
# with its web interface, and a virtual display when there is none.
set -euo pipefail
build=${1:-build}
engine="$build/out/resources/vorel-engine"
program="$build/bench/live_update"
[[ -x "$program" ]] || { echo "live_update: $program is not built" >&2; exit 0; }
work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" ]]; then
  Xvfb -displayfd 8 -screen 0 1400x1000x24 -nolisten tcp 8>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
  export DISPLAY=":$(head -1 "$work/display")"
fi
export GSETTINGS_BACKEND=memory HOME="$work/home"
mkdir -p "$HOME"

mkfifo "$work/input"
PORT=0 VOREL_DATA="$work/data" VOREL_MCP_TOKEN=bench-token VOREL_WEB_DIST="$build/out/resources/web" \
  "$engine" < "$work/input" > "$work/engine.out" 2>/dev/null &
pids+=($!)
exec 9> "$work/input"  # the engine runs while this stays open
for _ in $(seq 200); do grep -q VOREL_READY "$work/engine.out" 2>/dev/null && break; sleep 0.05; done
port=$(awk '/VOREL_READY/ {print $2}' "$work/engine.out")

id=$(curl -sf -H 'Authorization: Bearer bench-token' -H 'Content-Type: application/json' -d '{"name":"Live bench","width":1080,"height":1080}' \
  "http://127.0.0.1:$port/api/designs" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
curl -sf -o /dev/null -H 'Authorization: Bearer bench-token' -H 'Content-Type: application/json' \
  -d '{"client":"bench","ops":[{"op":"add","element":{"id":"box","type":"rect","x":200,"y":200,"width":400,"height":300,"fill":"#ff0000"}}]}' \
  "http://127.0.0.1:$port/api/designs/$id/changes"
"$program" "$port" bench-token "$id" "${RUNS:-40}"
