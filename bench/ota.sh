#!/usr/bin/env bash
# The update code against the command-line tools, whole processes, same run, same files:
#   applying a patch to a 50 MB file   vs  zstd -d --patch-from   (target >= 0.9x throughput)
#   SHA-256 of 500 MB                  vs  sha256sum              (target >= 1.0x throughput)
set -euo pipefail
build=${1:-build}
bench="$build/bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 50 MB "engine" and its successor: mostly the same bytes, some moved, some new.
head -c 50000000 /dev/urandom > "$work/old"
{ head -c 20000000 "$work/old"; head -c 2000000 /dev/urandom
  dd if="$work/old" iflag=skip_bytes,count_bytes skip=22000000 count=25000000 status=none
  head -c 3000000 /dev/urandom; } > "$work/new"
zstd -q -f --patch-from="$work/old" "$work/new" -o "$work/patch.zst" 2>/dev/null
zstd -d -q -f --patch-from="$work/old" "$work/patch.zst" -o "$work/check"
"$bench/ota_patch_apply" "$work/old" "$work/patch.zst" "$work/out"
cmp -s "$work/check" "$work/new" && cmp -s "$work/out" "$work/new"

head -c 500000000 /dev/urandom > "$work/big"
[[ "$("$bench/ota_sha256" "$work/big" | cut -d' ' -f1)" == "$(sha256sum "$work/big" | cut -d' ' -f1)" ]]

hyperfine -N --warmup 2 --runs 10 --export-json "$work/patch.json" \
  -n zstd "zstd -d -q -f --patch-from=$work/old $work/patch.zst -o $work/check" \
  -n vorel "$bench/ota_patch_apply $work/old $work/patch.zst $work/out" \
  -n vorel+digest "$bench/ota_patch_apply $work/old $work/patch.zst $work/out --digest" >/dev/null
hyperfine -N --warmup 1 --runs 5 --export-json "$work/sha.json" \
  -n sha256sum "sha256sum $work/big" -n vorel "$bench/ota_sha256 $work/big" >/dev/null

python3 - "$work/patch.json" "$work/sha.json" "$(stat -c %s "$work/patch.zst")" <<'PY'
import json, sys
def results(path):
    return {r["command"]: r["median"] for r in json.load(open(path))["results"]}
patch, sha = results(sys.argv[1]), results(sys.argv[2])
print(f"patch apply, 50 MB output ({int(sys.argv[3]):,} byte patch), median of 10:")
print(f"  zstd -d --patch-from {patch['zstd'] * 1000:8.1f} ms")
print(f"  vorel                {patch['vorel'] * 1000:8.1f} ms   {patch['zstd'] / patch['vorel']:.2f}x zstd's throughput (target >= 0.9x)")
print(f"  vorel + SHA-256      {patch['vorel+digest'] * 1000:8.1f} ms   {patch['zstd'] / patch['vorel+digest']:.2f}x (what fetch_layer also does: the output digest)")
print("SHA-256 of 500 MB, median of 5:")
print(f"  sha256sum            {sha['sha256sum'] * 1000:8.1f} ms")
print(f"  vorel                {sha['vorel'] * 1000:8.1f} ms   {sha['sha256sum'] / sha['vorel']:.2f}x sha256sum's throughput (target >= 1.0x)")
PY
