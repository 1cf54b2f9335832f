#!/usr/bin/env bash
# Staging a web archive of about 100 MB in about 5,000 files with the shell's stage_web
# against `zstd -dc archive | tar -x` into an empty folder, whole processes, same run.
# Target: at least 0.8x the pipeline's throughput.
set -euo pipefail
build=${1:-build}
bench="$build/bench/stage_web_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A web interface: a few large bundles, many small files, text-like content that compresses
# about as well as real scripts and styles do. Fixed seed: the same tree every run.
python3 - "$work/site" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 12))))
         for _ in range(4000)]
def content(size):
    parts, total = [], 0
    while total < size:
        if rng.random() < 0.15:
            chunk = rng.randbytes(64).hex()
        else:
            chunk = " ".join(rng.choice(words) for _ in range(12)) + ";\n"
        parts.append(chunk)
        total += len(chunk)
    return "".join(parts)[:size].encode()
sizes = [rng.randint(2_000, 30_000) for _ in range(4990)] + [rng.randint(2_000_000, 4_000_000) for _ in range(10)]
for n, size in enumerate(sizes):
    folder = os.path.join(root, "assets", "group%02d" % (n % 50))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%04d.js" % n), "wb") as f:
        f.write(content(size))
with open(os.path.join(root, "index.html"), "w") as f:
    f.write("<html><body>bench</body></html>\n")
PY
tar -cf "$work/web.tar" -C "$work/site" .
zstd -q "$work/web.tar" -o "$work/web.tar.zst"
rm -rf "$work/site"
files=$(tar -tf "$work/web.tar" | wc -l)
decoded=$(stat -c %s "$work/web.tar")
compressed=$(stat -c %s "$work/web.tar.zst")
rm "$work/web.tar"

# The two commands take turns, run by run, so that a change in the machine's load between
# them does not decide the ratio.
python3 - "$work" "$bench" "$decoded" "$compressed" "$files" "${RUNS:-15}" <<'PY'
import shutil, statistics, subprocess, sys, time
work, bench, decoded, compressed, files, runs = sys.argv[1:7]
decoded, compressed, files, runs = int(decoded), int(compressed), int(files), int(runs)
archive = f"{work}/web.tar.zst"
commands = {
    "pipeline": (["sh", "-c", f"zstd -dc {archive} | tar -x -C {work}/out"], f"{work}/out"),
    "stage_web": ([bench, archive, f"{work}/data"], f"{work}/data"),
}
times = {name: [] for name in commands}
for run in range(runs + 2):  # the first two warm the caches
    for name, (argv, target) in commands.items():
        shutil.rmtree(target, ignore_errors=True)
        if name == "pipeline":
            subprocess.run(["mkdir", target], check=True)
        start = time.perf_counter()
        subprocess.run(argv, check=True)
        if run >= 2:
            times[name].append(time.perf_counter() - start)
print(f"web archive staging: {decoded / 1e6:.1f} MB in {files} entries "
      f"({compressed / 1e6:.1f} MB zstd), median of {runs} alternating runs:")
base = statistics.median(times["pipeline"])
for name in commands:
    median = statistics.median(times[name])
    print(f"  {name:<10} {median * 1000:8.1f} ms  {decoded / median / 1e6:7.1f} MB/s  "
          f"{base / median:5.2f}x the pipeline's throughput")
PY
test -f "$work/data/components/web/1.0.0/index.html"
