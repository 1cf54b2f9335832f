#!/usr/bin/env python3
"""Several AI apps on one engine: rounds of eight `vorel mcp-stdio` bridges started at the
same moment on one data folder, each sending one request and then closing its input, the way
AI apps come and go. Every request must be answered; after the last bridge of a round has
ended, no engine may be left running.

usage: bridge_race.py [build folder]   (ROUNDS=100, BRIDGES=8 by default)
With STAGGER_MS=n the bridges of a round start at random moments within n milliseconds, so
that engines on their way out meet newcomers.
"""
import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")
rounds = int(os.environ.get("ROUNDS", "100"))
bridges = int(os.environ.get("BRIDGES", "8"))
stagger = int(os.environ.get("STAGGER_MS", "0")) / 1000
vorel = str(build / "out" / "vorel")
# How long an engine may take to go once the last bridge has ended.
SETTLE = 5.0


def engines_in(data):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if os.readlink(entry / "exe").endswith("/vorel-engine") and os.readlink(entry / "cwd") == str(data):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def main():
    failed_requests = 0
    failed_rounds = 0
    engines_left = 0
    round_times = []
    gone_after = []
    failures = {}
    with tempfile.TemporaryDirectory() as home:
        data = pathlib.Path(home) / "data"
        env = dict(os.environ, VOREL_HOME=str(data))
        env.pop("VOREL_RESOURCES", None)
        for number in range(rounds):
            started = time.monotonic()
            procs = []
            request = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "ping"}) + "\n"
            for offset in sorted(random.uniform(0, stagger) for _ in range(bridges)):
                time.sleep(max(0.0, started + offset - time.monotonic()))
                p = subprocess.Popen([vorel, "mcp-stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
                if stagger:
                    p.stdin.write(request.encode())
                    p.stdin.close()
                procs.append(p)
            for p in procs:
                if not stagger:
                    p.stdin.write(request.encode())
                    p.stdin.close()
            bad = 0
            for p in procs:
                out = p.stdout.read().decode(errors="replace")
                p.wait()
                if out != '{"jsonrpc":"2.0","id":1,"result":{}}\n':
                    bad += 1
                    message = out.strip()
                    try:
                        message = json.loads(message)["error"]["message"]
                    except (ValueError, KeyError, TypeError):
                        pass
                    failures[message] = failures.get(message, 0) + 1
            ended = time.monotonic()
            round_times.append(ended - started)
            while engines_in(data) and time.monotonic() - ended < SETTLE:
                time.sleep(0.01)
            left = engines_in(data)
            if not left:
                gone_after.append(time.monotonic() - ended)
            engines_left += len(left)
            for pid in left:  # so that the next round starts clean
                os.kill(pid, 9)
            failed_requests += bad
            failed_rounds += 1 if bad else 0
    gone_after.sort()
    round_times.sort()
    print(f"bridge race: {rounds} rounds of {bridges} bridges, one request each"
          + (f", started within {stagger * 1000:.0f} ms" if stagger else ""))
    print(f"  failed requests      {failed_requests} of {rounds * bridges} ({failed_rounds} rounds with a failure)")
    print(f"  engines left running {engines_left} ({SETTLE:.0f} s after the last bridge of a round)")
    if round_times:
        print(f"  round, median        {round_times[len(round_times) // 2] * 1000:.0f} ms")
    if gone_after:
        print(f"  engine gone after the last bridge, median {gone_after[len(gone_after) // 2] * 1000:.0f} ms, "
              f"max {gone_after[-1] * 1000:.0f} ms")
    for message, count in sorted(failures.items(), key=lambda item: -item[1]):
        print(f"  {count:4} x {message}")
    return 1 if failed_requests or engines_left else 0


sys.exit(main())
