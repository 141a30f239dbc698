#!/usr/bin/env python3
"""Checks that the modules of client/src depend downwards only.

    tools/check_modules.py [--graph] [ROOT]     (default: the tree this script is in)
    tools/check_modules.py --self-test

A module is a folder directly under client/src, plus the element layer framework/tfw (included as
"tfw/..."). Module A depends on module B when a file of A has `#include "B/..."`. The graph must
have no cycle, and a module listed in INCLUDED_ONLY_BY may be included by the modules named there
alone: nothing below the views includes ui/, nothing below the application view includes app/.
The element layer includes no module of client/src, and no two of its files (a header and its
source counting as one) include each other. It prints each fault with one include line
that makes it and exits non-zero if there is any; `--graph` prints the edges.
"""

import os
import re
import sys

# Module -> the only modules that may include it.
INCLUDED_ONLY_BY = {
    "ui": {"main"},
    "app": {"ui", "main"},
}

FRAMEWORK = "tfw"
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inl", ".inc")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def module_roots(root):
    """Module name -> its folder."""
    src = os.path.join(root, "client", "src")
    roots = {}
    for name in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, name)):
            roots[name] = os.path.join(src, name)
    framework = os.path.join(root, "framework", FRAMEWORK)
    if os.path.isdir(framework):
        roots[FRAMEWORK] = framework
    return roots


def source_includes(folder):
    """(path, included name, "file:line") for each quoted include of the sources under `folder`."""
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(base, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                yield path, m.group(1), f"{os.path.relpath(path, os.path.dirname(folder))}:{line}"


def module_edges(roots):
    """(from, to) -> the first "file:line" that includes `to` from `from`."""
    edges = {}
    for module, folder in roots.items():
        for _, included, where in source_includes(folder):
            target = included.split("/", 1)[0]
            if "/" not in included or target == module or target not in roots:
                continue
            edges.setdefault((module, target), where)
    return edges


def framework_pairs(root):
    """The element layer's files (x.h and x.cpp as one) that include each other, each pair once."""
    folder = os.path.join(root, "framework", FRAMEWORK)
    edges = {}
    for path, included, where in source_includes(folder):
        if not included.startswith(FRAMEWORK + "/"):
            continue
        unit = os.path.splitext(os.path.relpath(path, folder))[0]
        target = os.path.splitext(included[len(FRAMEWORK) + 1:])[0]
        if target != unit:
            edges.setdefault((unit, target), where)
    return [f"{FRAMEWORK}/{a} and {FRAMEWORK}/{b} include each other: {edges[(a, b)]}, {edges[(b, a)]}"
            for (a, b) in sorted(edges) if a < b and (b, a) in edges]


def find_cycle(modules, edges):
    """One cycle as a list of modules (first repeated at the end), or None."""
    out = {m: sorted(t for (f, t) in edges if f == m) for m in modules}
    state = {}  # 1: on the path, 2: done
    path = []

    def visit(m):
        state[m] = 1
        path.append(m)
        for t in out[m]:
            if state.get(t) == 1:
                return path[path.index(t):] + [t]
            if t not in state:
                found = visit(t)
                if found:
                    return found
        path.pop()
        state[m] = 2
        return None

    for m in sorted(modules):
        if m not in state:
            found = visit(m)
            if found:
                return found
    return None


def check(root, rules=None, graph=False):
    rules = INCLUDED_ONLY_BY if rules is None else rules
    roots = module_roots(root)
    edges = module_edges(roots)
    if graph:
        for (f, t), where in sorted(edges.items()):
            print(f"{f} -> {t}  ({where})")
    problems = []
    cycle = find_cycle(roots, edges)
    if cycle:
        steps = [f"{a} -> {b} ({edges[(a, b)]})" for a, b in zip(cycle, cycle[1:])]
        problems.append("module cycle: " + ", ".join(steps))
    for (f, t), where in sorted(edges.items()):
        if t in rules and f not in rules[t]:
            problems.append(f"{f} includes {t}: {where}")
        if f == FRAMEWORK:
            problems.append(f"the element layer includes {t}: {where}")
    problems += framework_pairs(root)
    for module in rules:
        if module not in roots:
            problems.append(f"the rule for {module} names a module that is gone")
    return problems


def self_test():
    import tempfile

    def tree(root, files):
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)

    failures = []
    cases = [
        ("clean", {
            "client/src/records/user.h": '#include <string>\n#include "util/strings.h"\n',
            "client/src/util/strings.h": "#pragma once\n",
            "client/src/app/view.cpp": '#include "records/user.h"\n// #include "ui/x.h" in a comment\n',
            "client/src/ui/row.cpp": '#include "app/view.h"\n#include "tfw/element.h"\n',
            "client/src/main/main.cpp": '#include "ui/row.h"\n#include "generated.h"\n',
            "framework/tfw/element.h": "#include <QWidget>\n",
        }, []),
        ("cycle", {
            "client/src/a/x.h": '#include "b/y.h"\n',
            "client/src/b/y.h": '  #  include "c/z.h"\n',
            "client/src/c/z.cpp": '#include "a/x.h"\n',
        }, ["module cycle: a -> b (a/x.h:1), b -> c (b/y.h:1), c -> a (c/z.cpp:1)"]),
        ("upward", {
            "client/src/app/view.cpp": '#include "ui/row.h"\n',
            "client/src/ui/row.h": "#pragma once\n",
            "client/src/net/call.cpp": '#include "app/view.h"\n',
        }, ["app includes ui: app/view.cpp:1", "net includes app: net/call.cpp:1"]),
        ("framework", {
            "framework/tfw/element.cpp": '#include "records/user.h"\n',
            "client/src/records/user.h": "#pragma once\n",
        }, ["the element layer includes records: tfw/element.cpp:1"]),
        ("framework pair", {
            "framework/tfw/list.cpp": '#include "tfw/list.h"\n#include "tfw/layout.h"\n',
            "framework/tfw/list.h": '#include "tfw/element.h"\n',
            "framework/tfw/layout.cpp": '#include "tfw/list.h"\n#include "tfw/element.h"\n',
            "framework/tfw/element.h": "#pragma once\n",
            "client/src/records/user.h": "#pragma once\n",
        }, ["tfw/layout and tfw/list include each other: tfw/layout.cpp:1, tfw/list.cpp:2"]),
    ]
    for name, files, want in cases:
        with tempfile.TemporaryDirectory() as root:
            tree(root, files)
            rules = {m: r for m, r in INCLUDED_ONLY_BY.items()
                     if os.path.isdir(os.path.join(root, "client", "src", m))}
            got = check(root, rules)
            if got != want:
                failures.append(f"{name}: {got} != {want}")
    for line in failures:
        print("FAIL", line)
    print("FAIL" if failures else "ok")
    return 1 if failures else 0


def main(argv):
    if "--self-test" in argv:
        return self_test()
    args = [a for a in argv if not a.startswith("--")]
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root, graph="--graph" in argv)
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
