#!/usr/bin/env python3
"""Runs scripts/function-lengths on small sources and checks the lengths it prints.

    tests/tools/function_lengths_test.py SCRIPT
"""

import os
import subprocess
import sys
import tempfile

# (what, source, the rows wanted as (length, name)); every source ends in a function g that a
# quote or brace the scan misread would swallow or cut.
CASES = [
    ("digit separators", "int f() {\n    return 1'000'000;\n}\nint g() {\n    return 0x1F'FF;\n}\n",
     [(3, "f"), (3, "g")]),
    ("a separator in a float and a suffix", "double f() {\n    return 1'0.5e3 + 2'0u;\n}\nint g() {\n}\n",
     [(3, "f"), (2, "g")]),
    ("braces in character literals", "char f() {\n    return '{';\n}\nchar g() {\n    return u8'}';\n}\n",
     [(3, "f"), (3, "g")]),
    ("a quote in a character literal", "char f() {\n    return '\\'';\n}\nint g() {\n}\n",
     [(3, "f"), (2, "g")]),
    ("braces in strings and raw strings",
     'const char* f() {\n    return "{" R"x(}")x";\n}\nint g() {\n}\n',
     [(3, "f"), (2, "g")]),
]


def rows(script, source):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "case.cpp")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        out = subprocess.run([sys.executable, script, path], capture_output=True, text=True, check=True).stdout
    got = []
    for line in out.splitlines():
        length, _, name = line.split()
        got.append((int(length), name))
    return sorted(got, key=lambda r: r[1])


def main(argv):
    script = argv[1]
    failures = []
    for what, source, want in CASES:
        got = rows(script, source)
        if got != want:
            failures.append(f"{what}: {got} != {want}")
    for line in failures:
        print("FAIL", line)
    print("FAIL" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
