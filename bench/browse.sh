#!/usr/bin/env bash
# Browse jobs of the desktop shell's render service: the wall time of a job that reads
# document.title from a page of the local copy of the sites, as the engine sees it (a POST
# over the loopback socket, answer read to the end), against a bare WebKitGTK program that
# opens the same page in an offscreen window of its own context, reads the title and closes
# it (bare_offscreen_page), alternating in the same run. Then the memory of the shell's
# process tree (vorel and its WebKit processes; the engine left out): with the window
# loaded, after the first job, and while four jobs run at once.
# Needs a build configured with -DVOREL_BROWSE_TEST_HOOKS=ON (the pages go to the local
# https proxy tests/support/browse_site.py, never to the real sites).
set -euo pipefail
build=${1:-build}
runs=${RUNS:-20}
here=$(cd "$(dirname "$0")" && pwd)
if ! grep -qx 'VOREL_BROWSE_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "browse.sh: skipped, $build is not configured with -DVOREL_BROWSE_TEST_HOOKS=ON"
  exit 0
fi
exec python3 - "$build" "$runs" "$here/.." <<'PY'
import json, os, re, signal, socket, statistics, subprocess, sys, tempfile, threading, time

build, runs, source = os.path.abspath(sys.argv[1]), int(sys.argv[2]), os.path.abspath(sys.argv[3])
vorel = os.path.join(build, "out", "vorel")
bare = os.path.join(build, "bench", "bare_offscreen_page")
engine_exe = os.path.join(build, "out", "resources", "vorel-engine")
page, title = "https://unsplash.com/title.html", "Title page"
work = tempfile.mkdtemp(prefix="vorel-bench-browse-")
home, data = os.path.join(work, "home"), os.path.join(work, "data")
for d in (home, data, os.path.join(home, ".cache")):
    os.makedirs(d, exist_ok=True)
processes = []  # ended in reverse order when the run ends, however it ends


def start(argv, **options):
    process = subprocess.Popen(argv, **options)
    processes.append(process)
    return process


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def give_up(message, log=None):
    if log:
        with open(log, errors="replace") as f:
            sys.stderr.write(f.read()[-4000:])
    raise SystemExit(f"browse.sh: {message}")


def wait_for(done, limit, what, log=None, process=None):
    deadline = time.time() + limit
    while not done():
        if process and process.poll() is not None:
            give_up(f"{what} did not happen: the process ended ({process.returncode})", log)
        if time.time() > deadline:
            give_up(f"{what} did not happen within {limit} s", log)
        time.sleep(0.02)


def setup():
    """Xvfb, the certificate, the local sites and the shell's environment."""
    read_end, write_end = os.pipe()
    # -noreset: the server would drop connections being made whenever its last client left.
    start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
          pass_fds=[write_end], stderr=open(os.path.join(work, "xvfb.log"), "w"))
    os.close(write_end)
    # The reading end stays open: Xvfb ends when it cannot write the number in full.
    display = ":" + os.read(read_end, 16).decode().strip()
    cert, key = os.path.join(work, "site-cert.pem"), os.path.join(work, "site-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=unsplash.com", "-addext",
                    "subjectAltName=DNS:unsplash.com,DNS:*.unsplash.com"], check=True, capture_output=True)
    site = start([sys.executable, os.path.join(source, "tests", "support", "browse_site.py"), "--cert", cert,
                  "--key", key], stdout=subprocess.PIPE, text=True)
    line = site.stdout.readline()
    if not line.startswith("PORT "):
        give_up("the local sites did not start")
    proxy = "http://127.0.0.1:" + line.split()[1]
    # The engine learns the service's address and token from its environment: a resources
    # folder whose engine writes them down, then runs as the real one.
    resources = os.path.join(work, "resources")
    os.makedirs(resources)
    os.symlink(os.path.join(build, "out", "resources", "web"), os.path.join(resources, "web"))
    wrapper = os.path.join(resources, "vorel-engine")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nenv | grep -E '^VOREL_(RENDER_SHELL|RENDER_SHELL_TOKEN)=' > \"$VOREL_DATA/service.tmp\"\n"
                f"mv \"$VOREL_DATA/service.tmp\" \"$VOREL_DATA/service.env\"\nexec '{engine_exe}' \"$@\"\n")
    os.chmod(wrapper, 0o700)
    env = dict(os.environ, DISPLAY=display, GSETTINGS_BACKEND="memory", HOME=home, VOREL_HOME=data,
               VOREL_RESOURCES=resources, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               VOREL_TEST_BROWSE_PROXY=proxy, VOREL_TEST_BROWSE_CERT=cert)
    env.pop("WAYLAND_DISPLAY", None)
    return env, proxy, cert


def start_shell(env):
    marker, recorded, log = os.path.join(work, "loaded"), os.path.join(data, "service.env"), os.path.join(work, "vorel.log")
    shell = start([vorel], env=dict(env, VOREL_BENCH_LOADED=marker), stdout=subprocess.DEVNULL,
                  stderr=open(log, "w"))
    wait_for(lambda: os.path.exists(recorded) and os.path.exists(marker) and os.path.getsize(marker) > 0, 90,
             "the shell's start (main page loaded, engine told of the service)", log, shell)
    service = dict(line.rstrip("\n").split("=", 1) for line in open(recorded) if "=" in line)
    port = int(re.fullmatch(r"http://127\.0\.0\.1:(\d+)/?", service["VOREL_RENDER_SHELL"]).group(1))
    return shell, port, service["VOREL_RENDER_SHELL_TOKEN"], log


def browse(port, token, script, timeout_ms=10000):
    """One job as the engine sends it; its wall time in seconds and the answer."""
    body = json.dumps({"url": page, "script": script, "timeoutMs": timeout_ms}).encode()
    request = (f"POST /browse HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n"
               f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=90) as connection:
        connection.sendall(request)
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
    took = time.perf_counter() - started
    head, _, answer = received.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 200 "):
        give_up(f"the service answered {received[:300]!r}")
    return took, json.loads(answer)


def title_job(port, token, log):
    took, answer = browse(port, token, "return document.title;")
    if answer != {"ok": True, "value": title, "title": title}:
        give_up(f"the job answered {answer}", log)
    return took


def tree_memory(root):
    """Pss, Rss and private memory (KiB) summed over the process and its descendants, leaving
    out the engine (and what it starts), with the number of processes of each kind. Pss moves
    with whatever else on the machine maps the same libraries; private memory does not."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    totals, kinds, todo = {"Pss": 0, "Rss": 0, "Private_Clean": 0, "Private_Dirty": 0}, {}, [root]
    while todo:
        pid = todo.pop()
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")[:2]  # the engine, or the wrapper (sh <file>) before its exec
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            if any(os.path.basename(a) == b"vorel-engine" for a in argv):
                continue
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    key = line.split(":")[0]
                    if key in totals:
                        totals[key] += int(line.split()[1])
        except OSError:
            continue  # gone meanwhile
        kinds[name] = kinds.get(name, 0) + 1
        todo += parents.get(pid, [])
    return totals["Pss"], totals["Rss"], totals["Private_Clean"] + totals["Private_Dirty"], kinds


def main():
    env, proxy, cert = setup()
    # Memory first, with nothing else of WebKit running that would share the shell's pages.
    shell, port, token, log = start_shell(env)
    time.sleep(3)  # the main page's own requests settle
    memory = {"loaded": tree_memory(shell.pid)}
    first_job = title_job(port, token, log)
    memory["right after the first job"] = tree_memory(shell.pid)
    time.sleep(2)
    memory["the same, 2 s later"] = tree_memory(shell.pid)
    answers = []
    four = [threading.Thread(target=lambda: answers.append(browse(port, token, "return [];", 4000)[1]))
            for _ in range(4)]
    for thread in four:
        thread.start()
    time.sleep(2)  # the middle of their four seconds
    memory["four jobs at once, half-way through"] = tree_memory(shell.pid)
    for thread in four:
        thread.join()
    if [a.get("error") for a in answers] != ["nothing yet"] * 4:
        give_up(f"the four jobs answered {answers}", log)

    # Then the time, a bare page and a job in turn so that drift on the machine hits both.
    bare_log = os.path.join(work, "bare.log")
    baseline = start([bare, proxy, cert, os.path.join(work, "bare-data"), page, title], env=env, stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, stderr=open(bare_log, "w"), text=True, bufsize=1)

    def bare_run():
        baseline.stdin.write("run\n")
        line = baseline.stdout.readline()
        if not line:
            give_up("bare_offscreen_page ended", bare_log)
        return float(line) / 1000

    bare_first = bare_run()
    bare_times, job_times = [], []
    for _ in range(runs):
        bare_times.append(bare_run())
        job_times.append(title_job(port, token, log))
    baseline.stdin.close()
    baseline.wait()
    time.sleep(2)
    memory[f"after all {runs + 5} jobs, 2 s on"] = tree_memory(shell.pid)
    report(first_job, bare_first, job_times, bare_times, memory)


def report(first_job, bare_first, job_times, bare_times, memory):
    job, base = statistics.median(job_times), statistics.median(bare_times)
    spread = lambda times: f"(min {min(times) * 1000:.0f}, max {max(times) * 1000:.0f})"
    print("browse job reading document.title of a local https page (Xvfb, through the local proxy), wall time:")
    print(f"  {'first job (makes the browse context)':<42} {first_job * 1000:7.0f} ms"
          f"   bare program's first page {bare_first * 1000:.0f} ms")
    print(f"  {f'bare offscreen page, median of {len(bare_times)}':<42} {base * 1000:7.0f} ms   {spread(bare_times)}")
    print(f"  {f'vorel browse job, median of {len(job_times)}':<42} {job * 1000:7.0f} ms   {spread(job_times)}"
          f"   {job / base:4.2f}x the bare page (target <= 1.3x)")
    pss, rss, private, kinds = memory["loaded"]
    mib = lambda kib, sign="": f"{kib / 1024:{sign}7.1f}"
    print("memory of vorel's process tree (vorel and its WebKit processes, engine left out), MiB summed:")
    print(f"  {'':<42} {'Pss':>7}   {'Rss':>7}   {'private':>7}")
    print(f"  {'main window loaded, no job yet':<42} {mib(pss)}   {mib(rss)}   {mib(private)}   {describe(kinds)}")
    for label, (p, r, u, k) in memory.items():
        if label != "loaded":
            print(f"  {label:<42} {mib(p - pss, '+')}   {mib(r - rss, '+')}   {mib(u - private, '+')}   {describe(k)}")


def describe(kinds):
    """The processes as vorel + 2 network + 1 web (the kernel cuts names at 15 characters)."""
    short = {"WebKitNetworkPr": "network", "WebKitWebProces": "web", "WebKitGPUProces": "gpu"}
    named = {}
    for name, count in kinds.items():
        named[short.get(name, name)] = named.get(short.get(name, name), 0) + count
    rest = " + ".join(f"{count} {name}" for name, count in sorted(named.items()) if name != "vorel")
    return "vorel + " + rest if rest else "vorel"


try:
    main()
finally:
    for process in reversed(processes):
        stop(process)
    subprocess.run(["rm", "-rf", work])
PY
