#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# The rooms' rules, tried: an include across a forbidden line fails, in every spelling. A header
# named alone is refused by the compiler with the flags the build gives the folder (it finds no
# such header); a path that walks around the include directories is refused by the include check
# that the build runs first. A control shows the flags themselves work.
#
#   include_rules.py SOURCE_DIR BUILD_DIR
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

source, build = sys.argv[1], sys.argv[2]
failures = []

with open(os.path.join(build, "compile_commands.json")) as f:
    commands = json.load(f)


def flags_of(folder):
    """The compile command of a file of `folder`, as the build runs it, with the file left out."""
    for c in commands:
        if os.path.dirname(c["file"]) == os.path.join(source, folder) and c["file"].endswith(".cpp"):
            words = shlex.split(c["command"])
            out = []
            skip = False
            for i, w in enumerate(words):
                if skip:
                    skip = False
                    continue
                if w in ("-o", "-c", "-MF", "-MT"):
                    skip = True
                    continue
                if w.startswith("-MD") or w == c["file"]:
                    continue
                out.append(w)
            return out, c["directory"]
    raise SystemExit(f"include_rules: no compile command for a file of {folder}/")


def compiles(folder, include):
    flags, directory = flags_of(folder)
    with tempfile.TemporaryDirectory() as tmp:
        # The file sits in the folder's own place in a copy, so that its own folder is where a
        # quoted include is looked up first, as for the folder's real files.
        here = os.path.join(tmp, folder)
        os.makedirs(here)
        probe = os.path.join(here, "probe.cpp")
        with open(probe, "w") as f:
            f.write(f"#include {include}\nint probe_main() {{ return 0; }}\n")
        r = subprocess.run(flags + ["-fsyntax-only", probe], cwd=directory, capture_output=True, text=True)
        return r.returncode == 0, r.stderr


# A header named alone, from a folder that may not use it: no such header on its include path.
FORBIDDEN = [
    ("src", '"terminal.h"'), ("src", '"screen.h"'), ("src", '"backend.h"'), ("src", '"pcibios.h"'),
    ("src", '"format.h"'), ("src", '"outfile.h"'), ("src", '"record.h"'), ("src", '"utf8.h"'),
    ("sim", '"outfile.h"'), ("sim", '"terminal.h"'), ("sim", '"record.h"'),
    ("linux", '"terminal.h"'), ("linux", '"options.h"'),
    ("machine", '"messages.h"'), ("machine", '"terminal.h"'),
    ("host", '"record.h"'), ("host", '"options.h"'),
    ("report", '"cardlines.h"'), ("report", '"backend.h"'), ("report", '"outfile.h"'), ("report", '"record.h"'),
    ("ship", '"terminal.h"'), ("ship", '"backend.h"'), ("ship", '"record.h"'), ("ship", '"outfile.h"'),
    ("journal", '"record.h"'), ("journal", '"tally.h"'), ("journal", '"simcard.h"'),
    ("host", '"journal.h"'), ("report", '"journal.h"'), ("station", '"toolkit.h"'), ("src", '"toolkit.h"'),
]
ALLOWED = [("src", '"conio.h"'), ("src", '"card.h"'), ("src", '"testplan.h"'), ("station", '"terminal.h"'),
           ("report", '"vocabulary.h"'), ("report", '"utf8.h"'), ("report", '"exit_status.h"'),
           ("report", '"toolkit.h"'), ("ship", '"toolkit.h"'),
           ("ship", '"reader.h"'), ("ship", '"line.h"'), ("ship", '"run_id.h"'), ("ship", '"exit_status.h"'), ("ship", '"journal.h"'),
           ("station", '"journal.h"'), ("journal", '"outfile.h"'), ("journal", '"run_id.h"')]

for folder, include in FORBIDDEN:
    ok, err = compiles(folder, include)
    if ok or "No such file" not in err and "file not found" not in err:
        failures.append(f"{folder}/ may include {include}:\n{err}")
for folder, include in ALLOWED:
    ok, err = compiles(folder, include)
    if not ok:
        failures.append(f"{folder}/ cannot include {include}, which it may use:\n{err}")

# A path in the include: the include check refuses it, whichever way it is spelt.
absolute = os.path.join(source, "host", "terminal.h")
SPELLINGS = ['"../host/terminal.h"', "<../host/terminal.h>", '"./../host/terminal.h"', f'"{absolute}"',
             f"<{absolute}>", '"host/terminal.h"', '"dos/conio.h"', '#  include "../machine/screen.h"']
check = os.path.join(source, "cmake", "check_includes.cmake")
with tempfile.TemporaryDirectory() as tmp:
    shutil.copytree(os.path.join(source, "src"), os.path.join(tmp, "src"))
    target = os.path.join(tmp, "src", "pci.cpp")
    with open(target) as f:
        original = f.read()
    r = subprocess.run(["cmake", f"-DSOURCE_DIR={tmp}", "-DFOLDERS=src", "-P", check], capture_output=True, text=True)
    if r.returncode != 0:
        failures.append(f"the include check refuses the tree as it is:\n{r.stderr}")
    for spelling in SPELLINGS:
        line = spelling if spelling.startswith("#") else f"#include {spelling}"
        with open(target, "w") as f:
            f.write(line + "\n" + original)
        r = subprocess.run(["cmake", f"-DSOURCE_DIR={tmp}", "-DFOLDERS=src", "-P", check], capture_output=True, text=True)
        if r.returncode == 0 or "src/pci.cpp" not in r.stderr:
            failures.append(f"the include check lets {line!r} through:\n{r.stderr}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{len(FORBIDDEN)} forbidden includes refused by the compiler, {len(SPELLINGS)} paths by the include check")
