#!/usr/bin/env bash
# render_design through the engine (an MCP tools/call over loopback HTTP, the PNG back in
# base64) against rsvg-convert drawing the engine's own SVG of the same design (render.svg)
# to a PNG file, alternating in the same run. The design: 1080 x 1080 with 200 mixed
# elements (rects, ellipses, lines, texts). Target: at most 1.2x rsvg-convert's time.
# rsvg-convert is a whole process, so its start (an empty SVG of the same size) is measured
# beside it: the drawing itself is the difference. The engine draws in a worker process that
# it starts for the first picture and keeps (render/draw_queue.h): the first picture, which
# pays for that start, is shown apart. To compare with another version of the engine, run
# the script on each build folder: `bench/render_design.sh <build>`.
set -euo pipefail
build=${1:-build}
engine="$build/out/resources/vorel-engine"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$engine" "$work" "${RUNS:-30}" <<'PY'
import base64, http.client, json, os, random, statistics, subprocess, sys, time
engine, work, runs = os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3])
token = "bench-token"
env = dict(os.environ, PORT="0", VOREL_DATA=f"{work}/data", VOREL_MCP_TOKEN=token)
process = subprocess.Popen([engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, cwd=work)
ready = process.stdout.readline().decode()
assert ready.startswith("VOREL_READY "), ready
port = int(ready.split()[1])

def request(method, path, body=None, headers={}):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    connection.request(method, path, body=body, headers={"Authorization": f"Bearer {token}", **headers})
    answer = connection.getresponse()
    data = answer.read()
    connection.close()
    assert answer.status < 300, (path, answer.status, data[:300])
    return data

# The design, the same every run.
rng = random.Random(11)
design = json.loads(request("POST", "/api/designs", json.dumps({"name": "Bench poster", "width": 1080, "height": 1080})))
ops = [{"op": "design", "set": {"background": "#f4efe6"}}]
for i in range(200):
    kind = ("rect", "ellipse", "line", "text")[i % 4]
    element = {"type": kind, "x": rng.uniform(-50, 1000), "y": rng.uniform(-50, 1000),
               "width": rng.uniform(20, 400), "height": rng.uniform(10, 300),
               "rotation": rng.choice([0, 0, rng.uniform(0, 360)]), "opacity": rng.choice([1, 1, rng.uniform(0.3, 1)])}
    colour = "#%06x" % rng.randrange(1 << 24)
    if kind == "line":
        element.update(stroke=colour, strokeWidth=rng.uniform(1, 20))
    else:
        element["fill"] = colour
    if kind == "text":
        element.update(text=rng.choice(["Summer sale", "Vorel", "Open air\nconcert", "50% off", "Tickets at the door"]),
                       font={"size": rng.choice([18, 24, 36, 48, 72]), "weight": rng.choice([400, 700]),
                             "align": rng.choice(["left", "center", "right"])})
    ops.append({"op": "add", "element": element})
request("POST", f"/api/designs/{design['id']}/changes", json.dumps({"client": "bench", "ops": ops}))
svg_file, blank_file = f"{work}/design.svg", f"{work}/blank.svg"
with open(svg_file, "wb") as f:
    f.write(request("GET", f"/api/designs/{design['id']}/render.svg"))
with open(blank_file, "w") as f:
    f.write('<svg xmlns="http://www.w3.org/2000/svg" width="1080" height="1080"/>')

call = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                   "params": {"name": "render_design", "arguments": {"design_id": design["id"], "width": 1080}}})
headers = {"Authorization": f"Bearer {token}", "Content-Type": "application/json"}

def engine_render():
    start = time.perf_counter()
    answer = request("POST", "/mcp", call, headers)
    elapsed = time.perf_counter() - start
    result = json.loads(answer)["result"]
    assert not result["isError"], result
    png = base64.b64decode(result["content"][0]["data"])
    assert png.startswith(b"\x89PNG") and int.from_bytes(png[16:20], "big") == 1080
    return elapsed, len(png)

def rsvg(source):
    start = time.perf_counter()
    subprocess.run(["rsvg-convert", "-w", "1080", source, "-o", f"{work}/out.png"], check=True)
    return time.perf_counter() - start, os.path.getsize(f"{work}/out.png")

commands = {"engine": engine_render, "rsvg-convert": lambda: rsvg(svg_file), "rsvg-convert, empty SVG": lambda: rsvg(blank_file)}
times = {name: [] for name in commands}
sizes = {}
first_picture = None
for run in range(runs + 3):  # the first three warm the caches
    for name, command in commands.items():
        elapsed, sizes[name] = command()
        if first_picture is None:
            first_picture = elapsed
        if run >= 3:
            times[name].append(elapsed)
process.stdin.close()
process.wait(timeout=30)

print(f"render_design of a 1080 x 1080 design with 200 elements ({os.path.getsize(svg_file)} bytes of SVG), "
      f"median of {runs} alternating runs:")
base = statistics.median(times["rsvg-convert"])
for name in commands:
    median = statistics.median(times[name])
    print(f"  {name:<24} {median * 1000:8.1f} ms  {median / base:5.2f}x rsvg-convert   PNG {sizes[name]} bytes")
print(f"  the engine's first picture (a drawing worker started for it): {first_picture * 1000:.1f} ms")
drawing = base - statistics.median(times["rsvg-convert, empty SVG"])
print(f"  rsvg-convert without its start: {drawing * 1000:.1f} ms; the engine: "
      f"{statistics.median(times['engine']) / drawing:.2f}x that")
PY
