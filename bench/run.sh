#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs every benchmark and prints each figure beside its goal; exits 1 when a goal is missed.
# Usage: bench/run.sh [BIN_DIR]   (without BIN_DIR it builds build/ first, as ./dev does)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [[ $# -ge 1 ]]; then
    bin="$1"
else
    generator=()
    [[ -f "$root/build/CMakeCache.txt" ]] || ! command -v ninja >/dev/null || generator=(-G Ninja)
    cmake -S "$root" -B "$root/build" "${generator[@]}" >/dev/null
    cmake --build "$root/build" -j "$(nproc)" --target bench_delay bench_takeover bench_parts bench_runs bench_record bench_unattended bench_sockets bench_vcd bench_fleet bench_ship
    bin="$root/build/bin"
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
echo "vantrok benchmarks on $(nproc) processors, $(uname -r)"
"$bin/bench_delay" || status=1
"$bin/bench_takeover" || status=1
# The in-process breakdown also measures the bare monitor loop that the whole run is compared with.
"$bin/bench_parts" "$scratch/bare-rate"
"$bin/bench_runs" "$scratch/bare-rate" || status=1
"$bin/bench_record" || status=1
# The loopback as a station runs it: the whole binary, start-up included, without a terminal.
"$bin/bench_unattended" || status=1
# Several cards at once, each in a process of its own.
"$bin/bench_sockets" || status=1
# The waveform file: its size per test and its readers, then the whole runs again with it on.
"$bin/bench_vcd" || status=1
echo
echo "== the whole runs again, with VANTROK_SIM=vcd=FILE"
VANTROK_SIM="vcd=$scratch/runs.vcd" "$bin/bench_runs" "$scratch/bare-rate" || status=1
# The fleet report beside DuckDB and jq over the same records (VANTROK_BENCH_FLEET_MB=1024 for the
# 1 GB figure; DuckDB installed by npm into ~/.cache/vantrok/bench-duckdb, skipped without node).
"$bin/bench_fleet" || status=1
# The shipper into PostgreSQL beside COPY of the same rows (VANTROK_BENCH_SHIP_MB=1024 for 1 GB).
"$bin/bench_ship" || status=1
if [[ $status -eq 0 ]]; then echo "benchmarks: every goal met"; else echo "benchmarks: a goal was MISSED"; fi
exit $status
