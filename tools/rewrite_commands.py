#!/usr/bin/env python3
"""Rewrites calls of the view's commands that left AppView into calls of free functions.

`X.fn(a)` becomes `fn(X, a)`, `X->fn()` becomes `fn(*X)`, `this->fn(` and bare calls inside the
remaining AppView members become `fn(*this, `, `AppView::fn(` of a former static becomes `fn(`;
each file it changes gets the include of the command's feature header. Running it twice changes
nothing.

    tools/rewrite_commands.py [--dry-run] [ROOT ...]     (default: the tree this script is in)
    tools/rewrite_commands.py --self-test

It prints every file it changed, and the call shapes it left alone for a hand fix (member
pointers `&AppView::fn`, receivers it did not expect for a command whose name other classes
share).
"""

import os
import re
import sys

CHAT = "app/chat/commands.h"
PINS = "app/chat/message_commands.h"
SOUNDS = "app/sfx/commands.h"
VOICE = "app/voice/commands.h"
STREAMS = "app/streams/commands.h"
NAV = "app/nav/commands.h"
SESSION = "app/session/commands.h"
FRIENDS = "app/social/friends.h"
PREFS = "app/prefs/commands.h"
UPDATES = "app/update/commands.h"
LAYERS = "app/layers/commands.h"

# Every command that left AppView, and the header that declares it now.
COMMANDS = {}


def _group(header, names):
    for name in names.split():
        COMMANDS[name] = header


_group(CHAT, """
    composer_input clear_composer set_composer_text_at_end replace_composer_range
    replace_composer_range_and_focus wrap_composer_selection submit_composer
    encode_mention_names send_typing begin_reply cancel_pending_sends send_message_body
    begin_edit_message cancel_edit attach_files set_send_phase show_scan_notices
    finish_attachment_send send_files_now read_and_send_files open_attach_dialog
    save_pasted_image apply_read_files update_autocomplete accept_autocomplete
    handle_composer_key reset_composer_for_channel send_gif
""")

_group(PINS, """
    forward_search_input toggle_message_selection confirm_delete_messages delete_messages
    open_forward_dialog send_forward submit_forward_search jump_to_message reveal_loaded_message
    set_message_pinned load_pins toggle_pins_panel close_pins_panel pins_changed copy_image
    save_image toggle_reaction react_with_emoji quick_react_on_double_click
    load_channel_messages load_older_messages on_history_first_visible refresh_open_channel
    upsert_message
""")

_group(SOUNDS, """
    play_message_sound play_ui_sound play_voice_event_sound sfx_volume current_sound_pack
    current_key_pack queue_sfx play_typing_sound typing_sound_class note_click_press
    play_click_on_release preview_typing_sounds preview_ui_sounds is_channel_muted
    is_dnd_bypassed notify_sound_allowed flash_taskbar_button main_window_active
""")

_group(VOICE, """
    join_voice leave_voice stop_voice_engine toggle_mute toggle_deafen push_to_talk
    apply_mute_toggle reload_global_hotkeys start_voice_tray_updates start_confirmed_voice
    keep_output_device user_voice_gain voice_member_participants set_user_volume
    toggle_user_muted toggle_voice_mixer set_speaking_level speaking_level tick_speaking_levels
""")

_group(STREAMS, """
    start_screen_share finish_screen_share_start announce_share_again stop_screen_share
    open_stream_picker choose_stream_quality toggle_stream_audio start_picked_share watch_stream
    stop_watching stop_all_watching set_watch_quality toggle_stream_focus resend_watches
    resync_watches apply_stream_volumes
""")

_group(NAV, """
    open_server_view open_channel open_channel_for_jump open_voice_channel reset_channel_ui
    mark_channel_read remove_channel remove_server
""")

_group(SESSION, """
    resume_session reload_state log_out expire_session begin_device_login
    cancel_device_login reload_dm_list reload_friends_and_dms apply_reload drop_task
    apply_state_response apply_dm_list set_presence_status
""")

_group(FRIENDS, """
    apply_friends_presence apply_activity_update publish_own_activity reset_session_state
""")

_group(PREFS, """
    queue_pref_save apply_prefs update_mute_expiry load_chip_shown
""")

_group(UPDATES, """
    check_updates press_update_button
""")

_group(LAYERS, """
    close_modal confirm_pending_action open_confirmation open_lightbox
    open_picture_externally
""")

# Former static members: `AppView::fn(` becomes `fn(`.
STATICS = {"typing_sound_class", "drop_task"}

# Receivers that are not the view although they call a method of the same name.
FOREIGN_RECEIVERS = {
    "join_voice": {"link"},
    # The stream buttons' hooks (ui/kit/stream_buttons.h) are callbacks of these names.
    "open_stream_picker": {"hooks"},
    "set_watch_quality": {"hooks"},
    "stop_watching": {"hooks"},
}

# Receivers the tree uses for the view; others are listed for a look when the name is shared.
USUAL_RECEIVERS = {"view", "app", "v", "app_", "view_", "this", "self", "main->app", "f.app", "app()"}

SOURCE_EXTS = (".h", ".hpp", ".cpp", ".cc")
SKIP_DIRS = {".git", "build", "_deps", "node_modules"}

IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")


def skip_back_group(text, end):
    """`text[end]` closes a group; returns the index of its opening bracket, or -1."""
    close = text[end]
    open_ = {")": "(", "]": "["}[close]
    depth = 0
    i = end
    while i >= 0:
        c = text[i]
        if c == close:
            depth += 1
        elif c == open_:
            depth -= 1
            if depth == 0:
                return i
        i -= 1
    return -1


def receiver_start(text, end):
    """The start of the postfix expression that ends just before `end` (`a.b->c()[0]`)."""
    i = end
    while True:
        j = i - 1
        if j >= 0 and text[j] in ")]":
            k = skip_back_group(text, j)
            if k < 0:
                return i
            i = k
            continue
        m = j
        while m >= 0 and (text[m].isalnum() or text[m] == "_"):
            m -= 1
        if m == j:
            return i
        i = m + 1
        if text[i - 1 : i] == "." and not text[i - 2 : i] == "..":
            i -= 1
            continue
        if text[i - 2 : i] in ("->", "::"):
            i -= 2
            continue
        return i


def first_arg_is(text, open_paren, arg):
    rest = text[open_paren + 1 :].lstrip()
    if not rest.startswith(arg):
        return False
    after = rest[len(arg) :].lstrip()
    return after[:1] in (",", ")")


def args_empty(text, open_paren):
    return text[open_paren + 1 :].lstrip().startswith(")")


def split_args(text, open_paren):
    """The top-level arguments of the call whose `(` is at `open_paren` (texts, trimmed)."""
    depth = 0
    args, cur = [], []
    i = open_paren + 1
    quote = None
    while i < len(text):
        c = text[i]
        if quote:
            cur.append(c)
            if c == "\\":
                cur.append(text[i + 1])
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            cur.append(c)
        elif c in "([{":
            depth += 1
            cur.append(c)
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
            cur.append(c)
        elif c == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
        i += 1
    last = "".join(cur).strip()
    if last or args:
        args.append(last)
    return args


def declared_arity(root, commands):
    """name -> (fewest, most) arguments besides the view, read from the feature headers."""
    arity = {}
    for name, header in commands.items():
        path = os.path.join(root, "client", "src", header)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            continue
        m = re.search(r"[\s&*]" + re.escape(name) + r"\(", text)
        if not m:
            continue
        params = split_args(text, m.end() - 1)
        if params and re.search(r"\bAppView\s*&", params[0]):
            params = params[1:]
        defaults = sum(1 for p in params if "=" in p)
        arity[name] = (len(params) - defaults, len(params))
    return arity


def call_with(name, receiver, text, open_paren):
    """`name(receiver, ` or `name(receiver)`; returns the new text and where its arguments start."""
    if args_empty(text, open_paren):
        close = text.index(")", open_paren)
        return f"{name}({receiver}", close
    k = open_paren + 1
    while text[k] in " \t":
        k += 1
    return f"{name}({receiver}, ", k


HEADER_LINE = re.compile(r"^[A-Za-z_~\[]")


def member_context(text, pos):
    """True when `pos` is inside the body of an `AppView::` member defined in this file."""
    i = text.rfind("\n", 0, pos) + 1
    while True:
        end = text.find("\n", i)
        line = text[i : end if end >= 0 else len(text)]
        if line and not line.startswith(("//", "/*", "*", "#", " ", "\t")):
            if line.startswith("template"):
                pass
            elif line.startswith(("}", "namespace", "struct", "class", "using", "extern")) or not HEADER_LINE.match(line):
                return False
            else:
                brace = text.find("{", i)
                if brace < 0 or brace >= pos:
                    return False
                return re.search(r"\bAppView::~?[A-Za-z_0-9]+\s*\(", text[i:brace]) is not None
        if i == 0:
            return False
        i = text.rfind("\n", 0, i - 1) + 1


def looks_like_view(arg):
    return arg == "*this" or arg.startswith("*") or arg in USUAL_RECEIVERS


def rewrite_text(text, commands, statics=frozenset(), foreign=None, notes=None, arity=None):
    """Returns the rewritten text and the set of headers its new calls need."""
    foreign = foreign or {}
    arity = arity or {}
    notes = notes if notes is not None else []
    needed = set()
    if not commands:
        return text, needed
    names = "|".join(sorted(map(re.escape, commands), key=len, reverse=True))

    # `&AppView::fn` cannot become a call; left for a hand fix.
    for m in re.finditer(r"(?<![\w&])&AppView::(" + names + r")\b", text):
        notes.append(f"member pointer &AppView::{m.group(1)}")

    # `AppView::fn(` of a former static member.
    def static_sub(m):
        if m.group(2) not in statics:
            return m.group(0)
        needed.add(commands[m.group(2)])
        return m.group(2) + "("

    text = re.sub(r"(?<![&\w])(AppView::)(" + names + r")\s*\(", static_sub, text)

    # Bare calls inside the remaining members.
    bare = re.compile(r"(?<![\w.:>~])(" + names + r")\s*\(")
    out = []
    last = 0
    for m in bare.finditer(text):
        name = m.group(1)
        open_paren = m.end() - 1
        before = text[max(0, m.start() - 2) : m.start()]
        if before.endswith("->") or before.endswith("::"):
            continue
        if first_arg_is(text, open_paren, "*this"):
            continue
        if name in statics:
            continue
        if name in arity:
            # A call that has one argument more than the command takes was rewritten already.
            fewest, most = arity[name]
            args = split_args(text, open_paren)
            if len(args) > most:
                continue
            if len(args) > fewest and looks_like_view(args[0]):
                continue
        if not member_context(text, m.start()):
            continue
        head, resume = call_with(name, "*this", text, open_paren)
        out.append(text[last : m.start()])
        out.append(head)
        last = resume
        needed.add(commands[name])
    out.append(text[last:])
    text = "".join(out)

    # Calls through a receiver, rightmost first so that nested calls keep their offsets.
    # No space after the operator: a sentence's full stop before a call already rewritten is not one.
    pattern = re.compile(r"(\.|->)(" + names + r")\s*\(")
    while True:
        changed = False
        for m in reversed(list(pattern.finditer(text))):
            name = m.group(2)
            start = receiver_start(text, m.start())
            recv = text[start : m.start()]
            if not recv or not IDENT.match(recv.lstrip("(*")):
                continue
            if text[start - 1 : start] in ("&",) and text[start - 2 : start] != "&&":
                pass
            last = re.split(r"\.|->|::", recv)[-1]
            if last in foreign.get(name, ()):
                continue
            if name in foreign and recv not in USUAL_RECEIVERS:
                notes.append(f"unusual receiver {recv!r} for {name}")
            if m.group(1) == "->":
                recv = "*" + recv
            open_paren = m.end() - 1
            head, resume = call_with(name, recv, text, open_paren)
            text = text[:start] + head + text[resume:]
            needed.add(commands[name])
            changed = True
            break
        if not changed:
            break

    return text, needed


def add_includes(text, headers, own_path):
    lines = text.split("\n")
    for header in sorted(headers):
        if own_path and own_path.replace(os.sep, "/").endswith(header):
            continue
        line = f'#include "{header}"'
        if any(l.strip() == line for l in lines):
            continue
        quoted = [i for i, l in enumerate(lines) if l.startswith('#include "')]
        if quoted:
            # Into the block that includes the view, else the last block of quoted includes, in order.
            view = [i for i in quoted if lines[i] == '#include "app/app_view.h"']
            first = view[0] if view else quoted[-1]
            while first > 0 and lines[first - 1].startswith('#include "'):
                first -= 1
            end = first
            while end + 1 < len(lines) and lines[end + 1].startswith('#include "'):
                end += 1
            at = end + 1
            for i in range(first, end + 1):
                if lines[i] > line:
                    at = i
                    break
            lines.insert(at, line)
        else:
            anyinc = [i for i, l in enumerate(lines) if l.startswith("#include")]
            pragma = [i for i, l in enumerate(lines) if l.startswith("#pragma once")]
            at = (anyinc[-1] + 1) if anyinc else ((pragma[0] + 1) if pragma else 0)
            lines.insert(at, line)
    return "\n".join(lines)


ARITY = {}


def rewrite_file(path, dry_run):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    notes = []
    new, needed = rewrite_text(text, COMMANDS, STATICS, FOREIGN_RECEIVERS, notes, ARITY)
    if needed:
        new = add_includes(new, needed, path)
    for n in notes:
        print(f"{path}: check by hand: {n}")
    if new != text:
        print(f"rewrote {path}")
        if not dry_run:
            with open(path, "w", encoding="utf-8") as f:
                f.write(new)
        return True
    return False


def walk(roots):
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = [d for d in dirnames if d not in SKIP_DIRS and not d.startswith("build")]
            for name in filenames:
                if name.endswith(SOURCE_EXTS):
                    yield os.path.join(dirpath, name)


# Made-up call shapes: (input, expected).
SELF_TEST_CASES = [
    ("void f(AppView& view) { view.go(1, 2); }", "void f(AppView& view) { go(view, 1, 2); }"),
    ("void f(AppView& view) { view.go(); }", "void f(AppView& view) { go(view); }"),
    ("void f(AppView* v) { v->go( ); }", "void f(AppView* v) { go(*v); }"),
    ("x = fx.app->go(a.b(), c);", "x = go(*fx.app, a.b(), c);"),
    ("fixture().view.go(x);", "go(fixture().view, x);"),
    ("(*app).go(x);", "go((*app), x);"),
    ("main->app->go(\n    1);", "go(*main->app, \n    1);"),
    ("view.go(view.size(view.go()));", "go(view, view.size(go(view)));"),
    ("view.ready()", "view.ready()"),
    ("view.gone(1)", "view.gone(1)"),
    ("link.join_voice(in, out);", "link.join_voice(in, out);"),
    ("app.join_voice(7);", "join_voice(app, 7);"),
    ("auto k = AppView::helper(key);", "auto k = helper(key);"),
    ("go(view, 1);", "go(view, 1);"),
    ("// not confirmed yet.\n    view->go(1);", "// not confirmed yet.\n    go(*view, 1);"),
    # Bare calls: inside AppView members only.
    ("void AppView::tick() {\n    go(3);\n    if (x) go();\n}\n",
     "void AppView::tick() {\n    go(*this, 3);\n    if (x) go(*this);\n}\n"),
    ("void AppView::tick() {\n    this->go(3);\n}\n", "void AppView::tick() {\n    go(*this, 3);\n}\n"),
    ("void AppView::tick(int a,\n                    int b) {\n    run([this] { go(a); });\n}\n",
     "void AppView::tick(int a,\n                    int b) {\n    run([this] { go(*this, a); });\n}\n"),
    ("void other(History& h) {\n    go(h);\n}\n", "void other(History& h) {\n    go(h);\n}\n"),
    ("struct AppView {\n    void go(int x);\n};\n", "struct AppView {\n    void go(int x);\n};\n"),
    ("void AppView::tick() {\n    go(*this, 3);\n}\n", "void AppView::tick() {\n    go(*this, 3);\n}\n"),
    ("void AppView::tick() {\n    auto v = tie.lock();\n    v->go(3, f(a, b));\n    go(x, y);\n}\n",
     "void AppView::tick() {\n    auto v = tie.lock();\n    go(*v, 3, f(a, b));\n    go(*this, x, y);\n}\n"),
    ("void AppView::tick() {\n    go(app, 3, 4);\n}\n", "void AppView::tick() {\n    go(app, 3, 4);\n}\n"),
    ("void AppView::tick() {\n    helper(slot);\n}\n", "void AppView::tick() {\n    helper(slot);\n}\n"),
    ("void AppView::tick() {\n    tamvex::go(h);\n    other.go2(1);\n}\n",
     "void AppView::tick() {\n    tamvex::go(h);\n    other.go2(1);\n}\n"),
]


def self_test():
    commands = {"go": "app/x/commands.h", "helper": "app/x/commands.h", "join_voice": "app/y/commands.h"}
    failures = 0
    for source, expected in SELF_TEST_CASES:
        arity = {"go": (0, 2)}
        got, _ = rewrite_text(source, commands, {"helper"}, {"join_voice": {"link"}}, [], arity)
        again, _ = rewrite_text(got, commands, {"helper"}, {"join_voice": {"link"}}, [], arity)
        if got != expected or again != got:
            failures += 1
            print(f"FAIL\n  in:       {source!r}\n  expected: {expected!r}\n  got:      {got!r}\n  again:    {again!r}")
    inc_src = ('#include "ui/f.h"\n\n#include "app/app_view.h"\n#include "ui/x.h"\n\n'
               "void f(AppView& view) { view.go(); }\n")
    got, needed = rewrite_text(inc_src, commands)
    got = add_includes(got, needed, "ui/f.cpp")
    want = ('#include "ui/f.h"\n\n#include "app/app_view.h"\n#include "app/x/commands.h"\n#include "ui/x.h"\n\n'
            "void f(AppView& view) { go(view); }\n")
    if got != want or add_includes(got, needed, "ui/f.cpp") != got:
        failures += 1
        print(f"FAIL include\n  got: {got!r}")
    if add_includes("#pragma once\n", {"app/x/commands.h"}, "app/x/commands.h") != "#pragma once\n":
        failures += 1
        print("FAIL include of a header into itself")
    print("self-test:", "ok" if failures == 0 else f"{failures} failed")
    return 1 if failures else 0


def main(argv):
    if "--self-test" in argv:
        return self_test()
    dry_run = "--dry-run" in argv
    roots = [a for a in argv if not a.startswith("--")]
    if not roots:
        top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        roots = [os.path.join(top, d) for d in ("client", "framework", "tests", "bench", "capture_helper")]
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ARITY.update(declared_arity(top, COMMANDS))
    missing = sorted(set(COMMANDS) - set(ARITY))
    if missing:
        print("no declaration found for:", " ".join(missing))
    changed = sum(rewrite_file(p, dry_run) for p in sorted(walk(roots)) if not p.endswith("rewrite_commands.py"))
    print(f"{changed} files {'would change' if dry_run else 'changed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
