#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Fuzzes the key decoder, then vantrok-report's reading of record lines, each for a bounded time:
# builds the libFuzzer targets with clang, runs each on its seeds in a scratch corpus, fails on a
# crash, a hang or a broken rule of the decoder or of the count.
# usage: fuzz/run.sh SECONDS [BUILD-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [BUILD-DIR]}
build=${2:-build-fuzz}

CXX=clang++ cmake -S . -B "$build" -G Ninja -DVANTROK_FUZZ=ON -DVANTROK_TESTS=OFF -DVANTROK_HARDWARE=OFF >/dev/null
cmake --build "$build" --target keys_fuzz report_fuzz >/dev/null

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp fuzz/seeds/keys/* "$corpus"/
# -timeout: seconds one input may take before it counts as a hang.
"$build/bin/keys_fuzz" -max_total_time="$seconds" -timeout=5 -max_len=256 -print_final_stats=1 \
    -dict=fuzz/keys.dict -artifact_prefix="$build/keys-fuzz-" "$corpus"
mkdir "$corpus/report"
cp fuzz/seeds/report/* "$corpus/report"/
"$build/bin/report_fuzz" -max_total_time="$seconds" -timeout=5 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/report-fuzz-" "$corpus/report"
