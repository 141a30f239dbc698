#!/usr/bin/env python3
"""Checks that every function a feature header under client/src/app/<feature>/ or a view header
under client/src/ui/<folder>/ declares is defined in a .cpp file of that same folder, so that a
command's body is found where its header is.

    tools/check_feature_bodies.py [--list] [ROOT]     (default: the tree this script is in)
    tools/check_feature_bodies.py --self-test

A declaration is a namespace-scope statement `... name(...) ...;` of a header; a definition is a
namespace-scope `... name(...) ... {` of a .cpp file anywhere under client/src/. Members of classes,
inline bodies in headers, variables and aliases are not declarations here. It prints one line per
function defined outside its folder or defined nowhere, and exits non-zero if there is any. The
same goes for the parts of the session (app/session/parts.h): what derives from `SessionPart<...>`
is marked as one account's, whatever its name, and must name itself there and be listed in
`SessionParts`; a type named `FooOfSession` must be marked; and the list names no type that is not.
`--list` prints every declaration with the files that define it.
"""

import os
import re
import sys

# Declared in a feature header, defined elsewhere on purpose: (header, function) -> why.
EXCEPTIONS = {}

KEYWORDS_NOT_NAMES = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_assert",
    "noexcept", "requires", "catch", "operator", "alignas", "co_await", "co_return", "throw",
}


def strip_source(text):
    """Removes comments, string and character literals and preprocessor lines."""
    out = []
    i = 0
    n = len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    i += 2
                    continue
                i += 1
            continue
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "/" and i + 1 < n and text[i + 1] == "*":
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
            continue
        if c == "R" and i + 1 < n and text[i + 1] == '"':
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                close = ")" + m.group(1) + '"'
                end = text.find(close, i + len(m.group(0)))
                i = n if end < 0 else end + len(close)
                out.append('""')
                continue
        if c == '"' or (c == "'" and not (i > 0 and (text[i - 1].isalnum()))):
            # A literal (a ' after a digit or letter is a digit separator, left as it is).
            quote = c
            i += 1
            while i < n and text[i] != quote and text[i] != "\n":
                i += 2 if text[i] == "\\" else 1
            i += 1
            out.append(quote * 2)
            continue
        if c == "\n":
            at_line_start = True
        elif not c.isspace():
            at_line_start = False
        out.append(c)
        i += 1
    return "".join(out)


TOKEN = re.compile(r"[A-Za-z_][A-Za-z_0-9]*|::|->|\d[\w.']*|\S")


def statements(text):
    """Yields (tokens, terminator) for each namespace-scope statement: terminator is ';' or '{'
    (then the braced body is skipped, or entered for a namespace or linkage block)."""
    tokens = TOKEN.findall(strip_source(text))
    stmt = []
    depth_paren = 0
    i = 0
    n = len(tokens)
    while i < n:
        t = tokens[i]
        i += 1
        if t in "([" and len(t) == 1:
            depth_paren += 1
        elif t in ")]" and len(t) == 1:
            depth_paren -= 1
        if depth_paren > 0:
            stmt.append(t)
            continue
        if t == ";":
            yield stmt, ";"
            stmt = []
        elif t == "{":
            if stmt and (stmt[0] == "namespace" or (stmt[0] == "extern" and len(stmt) <= 2)):
                stmt = []  # enter the block: its statements are at namespace scope too
                continue
            yield stmt, "{"
            # Skip the braced body.
            depth = 1
            while i < n and depth:
                if tokens[i] == "{":
                    depth += 1
                elif tokens[i] == "}":
                    depth -= 1
                i += 1
            # A class or an initialiser ends with ';' after its body; a function does not.
            stmt = ["<body>"]
        elif t == "}":
            stmt = []  # the end of a namespace block
        else:
            if stmt == ["<body>"]:
                stmt = []
            stmt.append(t)


def function_name(stmt):
    """The (qualifier, name) of a function a statement declares or defines, or None."""
    if not stmt or stmt[0] in ("using", "typedef", "friend", "static_assert", "<body>", "return"):
        return None
    # Leading template heads.
    k = 0
    while k < len(stmt) and stmt[k] == "template":
        depth = 0
        k += 1
        while k < len(stmt):
            if stmt[k] == "<":
                depth += 1
            elif stmt[k] == ">":
                depth -= 1
                if depth == 0:
                    k += 1
                    break
            k += 1
    head = stmt[k:]
    if not head or head[0] in ("struct", "class", "enum", "union", "concept", "using"):
        return None
    # The first '(' at the outer level, outside template arguments.
    angle = 0
    for j, t in enumerate(head):
        if t == "=" and angle == 0:
            return None  # a variable with an initialiser
        if t == "<":
            angle += 1
        elif t == ">" and angle:
            angle -= 1
        elif t == "(" and angle == 0:
            if j == 0:
                return None
            name = head[j - 1]
            if not re.match(r"[A-Za-z_]\w*$", name) or name in KEYWORDS_NOT_NAMES:
                return None
            if j >= 2 and head[j - 2] == "operator":
                return None
            qual = []
            q = j - 2
            while q >= 1 and head[q] == "::":
                qual.insert(0, head[q - 1])
                q -= 2
            if j - 1 == 0:
                return None  # a call or a macro at namespace scope, no return type
            return "::".join(qual), name
    return None


def declarations(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for stmt, end in statements(text):
        if end != ";":
            continue
        fn = function_name(stmt)
        if fn and not fn[0]:
            yield fn[1]


def definitions(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for stmt, end in statements(text):
        if end != "{":
            continue
        fn = function_name(stmt)
        # A member's body (Class::name) is not a free function's; a namespace's qualifier is.
        if fn and (not fn[0] or fn[0][:1].islower()):
            yield fn[1]


TYPE_HEAD = re.compile(r"\b(?:struct|class)\s+(\w+)\s*(?:final\s*)?(:[^;{]*)?\{")
PART_BASE = re.compile(r"\bSessionPart<\s*(\w+)\s*>")
PART_LIST = re.compile(r"\busing\s+SessionParts\s*=\s*SessionPartList<([^>]*)>")


def listed_session_parts(app):
    """The names SessionParts lists in app/session/parts.h (None when the file has no list)."""
    path = os.path.join(app, "session", "parts.h")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        m = PART_LIST.search(strip_source(f.read()))
    return None if not m else [n.strip() for n in m.group(1).split(",") if n.strip()]


def unlisted_session_parts(app):
    """What belongs to one account is marked by deriving from SessionPart<Self>; a type so marked
    that names another, or that SessionParts leaves out, escapes the walk that makes it anew and
    ends it; so does a `FooOfSession` without the mark; and a listed name that nothing marks is no
    part."""
    problems = []
    marked = set()
    listed = listed_session_parts(app)
    for base, _, files in os.walk(app):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(base, name)
            with open(path, encoding="utf-8") as f:
                text = strip_source(f.read())
            where = f"app/{os.path.relpath(path, app)}"
            for m in TYPE_HEAD.finditer(text):
                type_name, bases = m.group(1), m.group(2) or ""
                part = PART_BASE.search(bases)
                if part is None:
                    if type_name.endswith("OfSession"):
                        problems.append(f"{where}: {type_name} does not derive from SessionPart<{type_name}>")
                    continue
                if part.group(1) != type_name:
                    problems.append(f"{where}: {type_name} derives from SessionPart<{part.group(1)}>, "
                                    f"not SessionPart<{type_name}>")
                    continue
                marked.add(type_name)
                if listed is not None and type_name not in listed:
                    problems.append(f"{where}: {type_name} is a part of the session that SessionParts "
                                    "does not list")
    for type_name in listed or []:
        if type_name not in marked:
            problems.append(f"app/session/parts.h: SessionParts lists {type_name}, which does not "
                            f"derive from SessionPart<{type_name}>")
    return problems


def check(root, listing=False, exceptions=None):
    exceptions = EXCEPTIONS if exceptions is None else exceptions
    src = os.path.join(root, "client", "src")
    app = os.path.join(src, "app")
    defined = {}
    for base, _, files in os.walk(src):
        for name in files:
            if name.endswith(".cpp"):
                path = os.path.join(base, name)
                for fn in definitions(path):
                    defined.setdefault(fn, set()).add(os.path.relpath(path, src))
    problems = []
    stale = []
    folders = [("app", f) for f in sorted(os.listdir(app))]
    ui = os.path.join(src, "ui")
    folders += [("ui", f) for f in sorted(os.listdir(ui))] if os.path.isdir(ui) else []
    for top, feature in folders:
        folder = os.path.join(src, top, feature)
        if not os.path.isdir(folder):
            continue
        for base, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith(".h"):
                    continue
                header = os.path.relpath(os.path.join(base, name), src)
                for fn in sorted(set(declarations(os.path.join(base, name)))):
                    where = sorted(defined.get(fn, ()))
                    if listing:
                        print(f"{header}: {fn} -> {' '.join(where) or '-'}")
                    if (header, fn) in exceptions:
                        if any(w.startswith(f"{top}/{feature}/") for w in where):
                            stale.append(f"{header}: {fn} is now under {top}/{feature}/; "
                                         "its exception can go")
                        continue
                    if any(w.startswith(f"{top}/{feature}/") for w in where):
                        continue
                    if where:
                        problems.append(f"{header}: {fn} is defined in {', '.join(where)}, "
                                        f"not under {top}/{feature}/")
                    else:
                        problems.append(f"{header}: {fn} is declared but defined in no .cpp")
    problems += unlisted_session_parts(app)
    for header, fn in exceptions:
        if not os.path.exists(os.path.join(src, header)):
            problems.append(f"exception for {header}: {fn} names a header that is gone")
    # An exception no longer needed is only reported: the list is kept short by hand.
    for line in stale:
        print("note:", line)
    return problems


SELF_TEST_HEADER = """
#pragma once
#include "x.h"
namespace tfw { class TextInput; }
namespace tamvex {
struct AppView;
/* a comment with f(x); */
void one(AppView& view, int x = f(2));
std::vector<int> two(const std::map<int, int>& m);
template <typename T> T* three(AppView& view);
inline int four() { return 4; }
struct Five { void not_free(); int x = g(1); };
inline constexpr int kSix = seven(3);
using Eight = void (*)(int);
tfw::TextInput& nine(AppView& view);
[[nodiscard]] bool ten(AppView& view) noexcept;
auto eleven(int) -> int;
}  // namespace tamvex
"""

SELF_TEST_SOURCE = """
#include "h.h"
namespace tamvex {
namespace {
int helper(int x) { return x; }
}
void one(AppView& view, int x) {
  if (x) { helper(1); }
  const char* s = "void not_a_definition() {";
}
std::vector<int> two(const std::map<int, int>& m) { return {}; }
void AppView::member(int) {}
tfw::TextInput& nine(AppView& view) { static tfw::TextInput t; return t; }
bool ten(AppView& view) noexcept { return true; }
auto eleven(int) -> int { return 11'000; }
Five::Five() : x(g(1)) {}
}  // namespace tamvex
template <typename T> T* tamvex::three(AppView& view) { return nullptr; }
"""


def self_test():
    import tempfile

    failures = []
    with tempfile.TemporaryDirectory() as root:
        h = os.path.join(root, "h.h")
        c = os.path.join(root, "c.cpp")
        with open(h, "w", encoding="utf-8") as f:
            f.write(SELF_TEST_HEADER)
        with open(c, "w", encoding="utf-8") as f:
            f.write(SELF_TEST_SOURCE)
        got = sorted(declarations(h))
        want = ["eleven", "nine", "one", "ten", "three", "two"]
        if got != want:
            failures.append(f"declarations: {got} != {want}")
        got = sorted(definitions(c))
        want = ["eleven", "helper", "nine", "one", "ten", "three", "two"]
        if got != want:
            failures.append(f"definitions: {got} != {want}")
        # A feature tree: one body in its folder, one outside, one nowhere; a view folder's
        # header holds its own bodies too.
        tree = {
            "app/chat/commands.h": "namespace tamvex { void a(); void b(); void c(); }\n",
            "app/chat/a.cpp": "namespace tamvex { void a() {} }\n",
            "app/nav/b.cpp": "namespace tamvex { void b() {} }\n",
            "ui/voice/menu.h": "namespace tamvex::ui { void render_menu(); void set_gain(); }\n",
            "ui/voice/menu.cpp": "namespace tamvex::ui { void render_menu() {} }\n",
            "app/nav/gain.cpp": "namespace tamvex::ui { void set_gain() {} }\n",
            "app/chat/state.h": "struct ChatOfSession : SessionPart<ChatOfSession> {};\n"
                                "struct LooseOfSession {};\nstruct LooseOfSession;\n"
                                "struct AccountDrafts final : Base, SessionPart<AccountDrafts> { int n; };\n"
                                "struct Borrowed : SessionPart<ChatOfSession> {};\n"
                                "struct ChatState : ChatOfSession { struct Inner {}; };\n",
            "app/session/parts.h": "// SessionPartList<Commented>\n"
                                   "using SessionParts = SessionPartList<ChatOfSession, LoadsOfSession>;\n",
            "app/session/logout.cpp": "namespace tamvex { struct LoadsOfSession : SessionPart<LoadsOfSession> {}; }\n",
        }
        for rel, text in tree.items():
            path = os.path.join(root, "client", "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        app = os.path.join(root, "client", "src", "app")
        got = check(root, exceptions={})
        want = ["app/chat/commands.h: b is defined in app/nav/b.cpp, not under app/chat/",
                "app/chat/commands.h: c is declared but defined in no .cpp",
                "ui/voice/menu.h: set_gain is defined in app/nav/gain.cpp, not under ui/voice/",
                "app/chat/state.h: LooseOfSession does not derive from SessionPart<LooseOfSession>",
                "app/chat/state.h: AccountDrafts is a part of the session that SessionParts does not list",
                "app/chat/state.h: Borrowed derives from SessionPart<ChatOfSession>, not SessionPart<Borrowed>"]
        if got != want:
            failures.append(f"check: {got} != {want}")
        # A listed exception passes; one for a header that is gone does not.
        got = check(root, exceptions={("app/chat/commands.h", "b"): "why",
                                      ("app/chat/gone.h", "d"): "why"})
        want = ["app/chat/commands.h: c is declared but defined in no .cpp",
                "ui/voice/menu.h: set_gain is defined in app/nav/gain.cpp, not under ui/voice/",
                "app/chat/state.h: LooseOfSession does not derive from SessionPart<LooseOfSession>",
                "app/chat/state.h: AccountDrafts is a part of the session that SessionParts does not list",
                "app/chat/state.h: Borrowed derives from SessionPart<ChatOfSession>, not SessionPart<Borrowed>",
                "exception for app/chat/gone.h: d names a header that is gone"]
        if got != want:
            failures.append(f"exceptions: {got} != {want}")
        # A listed name that nothing marks is no part.
        os.remove(os.path.join(app, "session", "logout.cpp"))
        got = [p for p in check(root, exceptions={}) if "parts.h" in p]
        want = ["app/session/parts.h: SessionParts lists LoadsOfSession, which does not derive from "
                "SessionPart<LoadsOfSession>"]
        if got != want:
            failures.append(f"listed unmarked: {got} != {want}")
    for line in failures:
        print("FAIL", line)
    print("FAIL" if failures else "ok")
    return 1 if failures else 0


def main(argv):
    if "--self-test" in argv:
        return self_test()
    listing = "--list" in argv
    args = [a for a in argv if not a.startswith("--")]
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root, listing)
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} function(s) of a feature header defined outside its folder")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
