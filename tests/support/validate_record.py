#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Validates every line of station record files against the record's JSON Schema (draft 2020-12).

usage: validate_record.py SCHEMA FILE...   exits 0 when every line of every FILE is a whole line of
JSON that the schema accepts, and names each line that is not; prints how many lines it checked.
"""
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    bad = 0
    checked = 0
    for path in argv[2:]:
        with open(path, "rb") as f:
            data = f.read()
        if data and not data.endswith(b"\n"):
            print(f"{path}: the last line is not whole", file=sys.stderr)
            bad += 1
        for number, raw in enumerate(data.splitlines(), 1):
            checked += 1
            try:
                line = json.loads(raw.decode("utf-8"))
            except (UnicodeDecodeError, json.JSONDecodeError) as e:
                print(f"{path}:{number}: not a line of JSON: {e}", file=sys.stderr)
                bad += 1
                continue
            for error in validator.iter_errors(line):
                print(f"{path}:{number}: {error.json_path}: {error.message}", file=sys.stderr)
                bad += 1
    print(f"{checked} record lines checked, {bad} problems")
    return 1 if bad or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
