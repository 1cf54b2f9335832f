#!/usr/bin/env bash
# Desktop start-up: time from process start to the main page's load finishing, for the
# shell (`vorel`, VOREL_BENCH_LOADED) against a bare WebKitGTK window (minimal_webview)
# loading the same engine page in the same run, and the peak RSS of both. Runs on a
# virtual display of its own, with one engine that both adopt or load from.
set -euo pipefail
build=${1:-build}
runs=${RUNS:-10}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 - "$build" "$runs" <<'PY'
import hashlib, hmac, json, os, secrets, signal, statistics, subprocess, sys, tempfile, time

build, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
vorel = os.path.join(build, "out", "vorel")
minimal = os.path.join(build, "bench", "minimal_webview")
resources = os.path.join(build, "out", "resources")
work = tempfile.mkdtemp(prefix="vorel-bench-desktop-")
home, data = os.path.join(work, "home"), os.path.join(work, "data")
for d in (home, data, os.path.join(home, ".cache")):
    os.makedirs(d, exist_ok=True)

read_end, write_end = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                        pass_fds=[write_end], stderr=subprocess.DEVNULL)
os.close(write_end)
display = ":" + os.read(read_end, 16).decode().strip()
env = dict(os.environ, DISPLAY=display, GSETTINGS_BACKEND="memory", HOME=home, VOREL_HOME=data,
           VOREL_RESOURCES=resources, XDG_DATA_HOME=os.path.join(home, ".local/share"),
           XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
env.pop("WAYLAND_DISPLAY", None)

# One engine for the whole run, named in settings.json so that every shell adopts it.
token = secrets.token_hex(32)
engine = subprocess.Popen([os.path.join(resources, "vorel-engine")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True,
                          env=dict(env, PORT="0", VOREL_DATA=data, VOREL_MCP_TOKEN=token,
                                   VOREL_WEB_DIST=os.path.join(resources, "web")))
port = int(engine.stdout.readline().split()[1])
with open(os.path.join(data, "settings.json"), "w") as f:
    json.dump({"port": port, "token": token}, f)
url = f"http://127.0.0.1:{port}/"
# The page session the shell derives from the token, for the bare window to load the same page.
session = "vorel_session=" + hmac.new(token.encode(), b"vorel page session 1", hashlib.sha256).hexdigest()
log = open(os.path.join(work, "processes.log"), "w")  # shown when a start fails

def tree(pid):
    """The process and its descendants."""
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return pids

def status_kb(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def measure(argv, extra_env):
    marker = os.path.join(work, "loaded")
    if os.path.exists(marker):
        os.remove(marker)
    started = time.time()
    process = subprocess.Popen(argv, env=dict(env, **extra_env), stdout=subprocess.DEVNULL, stderr=log)
    deadline = started + 60
    while not (os.path.exists(marker) and os.path.getsize(marker) > 0):
        if time.time() > deadline or process.poll() is not None:
            process.kill()
            log.flush()
            with open(log.name) as f:
                sys.stderr.write(f.read()[-4000:])
            sys.exit(f"desktop.sh: {argv[0]} did not load the page")
        time.sleep(0.005)
    with open(marker) as f:
        loaded = float(f.read())
    time.sleep(0.5)  # the page's own requests settle; peak figures include them
    peak = status_kb(process.pid, "VmHWM")
    tree_rss = sum(status_kb(p, "VmRSS") for p in tree(process.pid))
    process.send_signal(signal.SIGTERM)
    process.wait()
    return loaded - started, peak, tree_rss

results = {"shell": [], "minimal": []}
try:
    measure([minimal, url, os.path.join(work, "loaded"), session], {})  # warm the caches once for both
    measure([vorel], {"VOREL_BENCH_LOADED": os.path.join(work, "loaded")})
    for _ in range(runs):  # alternate, so that drift on the machine hits both alike
        results["minimal"].append(measure([minimal, url, os.path.join(work, "loaded"), session], {}))
        results["shell"].append(measure([vorel], {"VOREL_BENCH_LOADED": os.path.join(work, "loaded")}))
finally:
    engine.stdin.close()
    engine.wait()
    xvfb.terminate()
    xvfb.wait()
    subprocess.run(["rm", "-rf", work])

def median(name, index):
    return statistics.median(r[index] for r in results[name])

shell_s, minimal_s = median("shell", 0), median("minimal", 0)
print(f"desktop start-up, process start to the main page's load-finished (median of {runs}, Xvfb):")
print(f"  minimal WebKitGTK window {minimal_s * 1000:7.0f} ms")
print(f"  vorel (adopting)         {shell_s * 1000:7.0f} ms   {shell_s / minimal_s:4.2f}x the minimal window (target <= 1.3x)")
print("peak RSS of the UI process (VmHWM), and of its whole process tree at load (VmRSS sum):")
for name, label in (("minimal", "minimal WebKitGTK window"), ("shell", "vorel")):
    print(f"  {label:<24} {median(name, 1) / 1024:7.1f} MiB   tree {median(name, 2) / 1024:7.1f} MiB")
PY
