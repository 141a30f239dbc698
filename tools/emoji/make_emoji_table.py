#!/usr/bin/env python3
"""Writes the client's built-in emoji table (assets/emoji/emoji_table.tsv).

Inputs, all readable offline:
  - Debian unicode-data: /usr/share/unicode/emoji/emoji-test.txt (emoji, order, groups,
    versions, skin-tone variants);
  - Debian unicode-cldr-core: annotations and annotationsDerived, ru and en (Russian names,
    Russian and English keywords);
  - tools/emoji/emojibase_subset.json (short codes, emoji newer than emoji-test.txt, labels
    for emoji the CLDR release does not annotate yet), cut by extract_emojibase.py.

Format: group lines "#G<TAB>key<TAB>name<TAB>icon" first, then one line per emoji:
emoji, name, keywords, short codes, group, version, tones (tab separated); the last line
stops after the version when its tones are empty.
"""
import argparse
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

GROUPS = [
    # emoji-test group, key, Russian title, icon
    ("Smileys & Emotion", "smileys", "Смайлы и эмоции", "😀"),
    ("People & Body", "people", "Люди и тело", "👋"),
    ("Animals & Nature", "nature", "Животные и природа", "🐻"),
    ("Food & Drink", "food", "Еда и напитки", "🍔"),
    ("Travel & Places", "travel", "Путешествия и места", "✈️"),
    ("Activities", "activity", "Занятия", "⚽"),
    ("Objects", "objects", "Предметы", "💡"),
    ("Symbols", "symbols", "Символы", "🔣"),
    ("Flags", "flags", "Флаги", "🏁"),
]
# emojibase group numbers (2 is the component group, which the table leaves out)
EMOJIBASE_GROUP = {0: 0, 1: 1, 3: 2, 4: 3, 5: 4, 6: 5, 7: 6, 8: 7, 9: 8}

TONES = [0x1F3FB, 0x1F3FC, 0x1F3FD, 0x1F3FE, 0x1F3FF]
MAX_SHORTCODES = 3


def key_of(emoji):
    return "-".join("%X" % ord(c) for c in emoji if ord(c) != 0xFE0F)


def strip_tones(emoji):
    return "".join(c for c in emoji if ord(c) not in TONES)


def one_tone_form(emoji, tone):
    rest = emoji[1:]
    if rest.startswith("\uFE0F"):
        rest = rest[1:]
    return emoji[0] + chr(tone) + rest


def fmt_version(v):
    s = ("%.1f" % v).rstrip("0").rstrip(".")
    return s


def read_emoji_test(path):
    """Fully-qualified emoji in file order: (emoji, group index, version)."""
    bases, toned = [], set()
    group = None
    line_re = re.compile(r"^([0-9A-F ]+);\s*fully-qualified\s*#\s*\S+\s+E(\d+\.\d+)\s")
    names = {g[0]: i for i, g in enumerate(GROUPS)}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("# group:"):
                group = names.get(line.split(":", 1)[1].strip())
                continue
            m = line_re.match(line)
            if not m:
                continue
            emoji = "".join(chr(int(h, 16)) for h in m.group(1).split())
            if any(ord(c) in TONES for c in emoji):
                toned.add(emoji)
                continue
            if group is None:
                continue  # components: skin tones and hair styles alone
            english = line.split("#", 1)[1].split(None, 2)[2].strip()
            bases.append(dict(emoji=emoji, group=group, version=float(m.group(2)), name_en=english))
    return bases, toned


def read_cldr(paths):
    """cp (FE0F removed) -> (tts name, [keywords])."""
    out = {}
    for path in paths:
        for a in ET.parse(path).getroot().iter("annotation"):
            cp = (a.get("cp") or "").replace("\uFE0F", "")
            if not cp or a.text is None:
                continue
            name, keys = out.get(cp, ("", []))
            if a.get("type") == "tts":
                name = a.text.strip()
            else:
                keys = [k.strip() for k in a.text.split("|") if k.strip()]
            out[cp] = (name, keys)
    return out


def words(phrases):
    out = []
    for p in phrases:
        for w in p.lower().split():
            w = w.strip(":,.;!?()\"“”«»'’")
            if w and w not in out:
                out.append(w)
    return out


def tone_data(emoji, toned):
    if all(one_tone_form(emoji, t) in toned for t in TONES):
        return "1"
    plain = emoji.replace("\uFE0F", "")
    variants = []
    for t in TONES:
        same = [s for s in toned
                if strip_tones(s).replace("\uFE0F", "") == plain
                and all(ord(c) == t for c in s if ord(c) in TONES)]
        if len(same) != 1:
            return ""
        variants.append(same[0])
    return " ".join(variants)


def clean_label(s):
    # a few machine-made labels carry an empty list item (": , ")
    return re.sub(r":\s*,\s*", ": ", s).strip()


def build(emoji_test, cldr_dir, subset_path):
    bases, toned = read_emoji_test(emoji_test)
    with open(subset_path, encoding="utf-8") as f:
        subset = json.load(f)

    # newer emoji go behind the emoji that precedes them in the emoji order
    position = {key_of(b["emoji"]): i for i, b in enumerate(bases)}
    for s in subset["supplement"]:
        group = EMOJIBASE_GROUP.get(s["group"])
        if group is None or s["version"] > 16:
            continue
        entry = dict(emoji=s["emoji"], group=group, version=s["version"], name_en=s["name_en"],
                     label=s)
        for sk in s["skins"]:
            toned.add(sk["emoji"])
        at = position.get(s["after"])
        if at is None:
            at = max((i for i, b in enumerate(bases) if b["group"] == group), default=len(bases) - 1)
        bases.insert(at + 1, entry)
        position = {key_of(b["emoji"]): i for i, b in enumerate(bases)}

    ann = os.path.join(cldr_dir, "annotations")
    der = os.path.join(cldr_dir, "annotationsDerived")
    ru = read_cldr([os.path.join(ann, "ru.xml"), os.path.join(der, "ru.xml")])
    en = read_cldr([os.path.join(ann, "en.xml"), os.path.join(der, "en.xml")])

    rows, report = [], {"fallback_names": [], "english_names": []}
    for b in bases:
        e = b["emoji"]
        cp = e.replace("\uFE0F", "")
        k = key_of(e)
        label = b.get("label") or subset["labels"].get(k) or {}
        name, ru_keys = ru.get(cp, ("", []))
        _, en_keys = en.get(cp, ("", []))
        if not name:
            name = clean_label(label.get("name_ru", ""))
            ru_keys = ru_keys or label.get("tags_ru", [])
            en_keys = en_keys or label.get("tags_en", [])
            report["fallback_names"].append(e)
        if not name:
            name = b["name_en"]
            report["english_names"].append(e)
        keywords = words([b["name_en"]] + sorted(en_keys) + sorted(ru_keys))
        codes = subset["shortcodes"].get(k, [])[:MAX_SHORTCODES]
        for field in [e, name] + keywords + codes:
            if "\t" in field or "\n" in field:
                sys.exit(f"tab or line feed in a field of {e!r}")
        rows.append([e, name, " ".join(keywords), " ".join(codes), str(b["group"]),
                     fmt_version(b["version"]), tone_data(e, toned)])
    return rows, report


def write(rows, out):
    lines = ["\t".join(["#G", key, name, icon]) for _, key, name, icon in GROUPS]
    for i, r in enumerate(rows):
        last = i == len(rows) - 1
        lines.append("\t".join(r[:6] if last and not r[6] else r))
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--emoji-test", default="/usr/share/unicode/emoji/emoji-test.txt")
    ap.add_argument("--cldr", default="/usr/share/unicode/cldr/common")
    ap.add_argument("--subset", default=os.path.join(HERE, "emojibase_subset.json"))
    ap.add_argument("--out", default=os.path.join(ROOT, "assets", "emoji", "emoji_table.tsv"))
    a = ap.parse_args()
    rows, report = build(a.emoji_test, a.cldr, a.subset)
    write(rows, a.out)
    counts = [sum(1 for r in rows if r[4] == str(g)) for g in range(len(GROUPS))]
    print(f"{a.out}: {len(rows)} emoji, per group {counts}, "
          f"{sum(1 for r in rows if r[6] == '1')} take one tone, "
          f"{sum(1 for r in rows if len(r[6]) > 1)} list toned variants, "
          f"{len(report['fallback_names'])} names from the emojibase subset, "
          f"{len(report['english_names'])} English names, {os.path.getsize(a.out)} bytes")


if __name__ == "__main__":
    main()
