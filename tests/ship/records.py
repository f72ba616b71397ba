#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Record lines for the shipper's tests, as vantrok --record writes them: most with a run_id (a
# version 7 UUID), every fifth without one, as vantrok 1.3.0 wrote them.
#
#   records.py write DIR STATIONS LINES [FIRST]  appended to DIR/st-NN.jsonl: LINES lines each, the
#                                                FIRST-th of a station's runs and those after it
#   records.py append DIR STATIONS LINES SECONDS the same, appended over SECONDS, now and then a
#                                                line in two writes with a pause between
#   records.py ids FILE...                       the run_id each line is to have in the table
#                                                (its own, or derived as vantrok-ship(1) says)
import json
import os
import random
import sys
import time
import uuid

NAMESPACE = uuid.UUID("39656451-33f5-4bd9-a06e-8d0c0254e226")


def uuid7(ms, rng):
    value = (ms & (1 << 48) - 1) << 80 | 0x7 << 76 | rng.getrandbits(12) << 64 | 0b10 << 62 | rng.getrandbits(62)
    return str(uuid.UUID(int=value))


def line(station, n, rng):
    ms = 1798095650622 + n * 60000 + station
    started = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms // 1000)) + ".%03dZ" % (ms % 1000)
    verdict = "pass" if rng.random() < 0.9 else "fail"
    record = {"event": "test", "started": started, "ended": started, "host": "st-%02d" % station,
              "program": "vantrok", "version": "1.3.0", "edition": "full", "simulated": False,
              "serial": "SN%02d%06d" % (station, n), "operator": None, "fixture": None,
              "location": "0000:03:00.0", "base": "E000", "switch": "00FF", "test": "loopback", "key": "1",
              "steps": 2400, "duration": 1, "ended_by": "complete", "verdict": verdict,
              "failing_steps": [], "failing_steps_total": 0 if verdict == "pass" else 100, "failing_pins": [],
              "faults": [] if verdict == "pass" else [{"kind": "stuck_low", "lines": ["PB1.4", "PB2.3"]}],
              "diagnostic_steps": 0}
    if n % 5:
        record = {"run_id": uuid7(ms, rng), **record}
    return (json.dumps(record, separators=(",", ":")) + "\n").encode()


def main():
    mode = sys.argv[1]
    if mode == "ids":
        for path in sys.argv[2:]:
            opener = open
            if path.endswith(".gz"):
                import gzip
                opener = gzip.open
            with opener(path, "rb") as f:
                for raw in f:
                    text = raw.rstrip(b"\n")
                    run_id = json.loads(text).get("run_id")
                    print(run_id or uuid.uuid5(NAMESPACE, text.decode()))
        return
    folder, stations, lines = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(folder, exist_ok=True)
    files = [open(os.path.join(folder, "st-%02d.jsonl" % (s + 1)), "ab", buffering=0) for s in range(stations)]
    seconds = float(sys.argv[5]) if mode == "append" else 0
    first = int(sys.argv[5]) if mode == "write" and len(sys.argv) > 5 else 0
    rng = random.Random(7 + first)
    pause = seconds / (stations * lines)
    for n in range(first, first + lines):
        for s, f in enumerate(files):
            data = line(s + 1, n, rng)
            if seconds and rng.random() < 0.05:
                cut = rng.randrange(1, len(data))
                f.write(data[:cut])
                time.sleep(pause * 3)
                f.write(data[cut:])
            else:
                f.write(data)
            if seconds:
                time.sleep(pause)


main()
