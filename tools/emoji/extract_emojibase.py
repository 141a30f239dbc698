#!/usr/bin/env python3
"""Cuts the part of the emojibase-data npm package that the emoji table needs.

Run once by hand when the package is updated; the result, emojibase_subset.json,
is committed so that make_emoji_table.py runs offline.

    cd /tmp && npm pack emojibase-data && tar xzf emojibase-data-*.tgz
    tools/emoji/extract_emojibase.py /tmp/package tools/emoji/emojibase_subset.json

What is kept:
  - shortcodes: the GitHub and iamcal short-code sets, keyed by the emoji's code points
    (hex, FE0F removed), GitHub codes first;
  - supplement: emoji of versions 15.1 and 16 (newer than Debian's emoji-test.txt), with
    group, version, skin-tone variants, English and Russian labels and tags, and the key of
    the base emoji that precedes each in the emoji order;
  - labels: English and Russian labels and tags of emoji of version 15 and later, which the
    CLDR release shipped with Debian does not annotate yet.
"""
import json
import sys

MAX_VERSION = 16.0
SUPPLEMENT_FROM = 15.1
LABELS_FROM = 15.0


def key_of(emoji):
    return "-".join("%X" % ord(c) for c in emoji if ord(c) != 0xFE0F)


def as_list(v):
    if v is None:
        return []
    return v if isinstance(v, list) else [v]


def main(pkg, out):
    def load(p):
        with open(f"{pkg}/{p}", encoding="utf-8") as f:
            return json.load(f)

    en = load("en/data.json")
    ru = {e["hexcode"]: e for e in load("ru/data.json")}
    github = load("en/shortcodes/github.json")
    iamcal = load("en/shortcodes/iamcal.json")
    pkg_version = load("package.json")["version"]

    shortcodes = {}
    labels = {}
    supplement = []
    bases = sorted((e for e in en if "order" in e and e.get("group") != 2
                    and e.get("version", 0) <= MAX_VERSION), key=lambda e: e["order"])
    prev_key = None
    for e in bases:
        k = key_of(e["emoji"])
        codes = []
        for c in as_list(github.get(e["hexcode"])) + as_list(iamcal.get(e["hexcode"])):
            if c not in codes:
                codes.append(c)
        if codes:
            shortcodes[k] = codes
        r = ru.get(e["hexcode"], {})
        label = {
            "name_en": e.get("label", ""),
            "tags_en": e.get("tags", []),
            "name_ru": r.get("label", ""),
            "tags_ru": r.get("tags", []),
        }
        v = e.get("version", 0)
        if v >= SUPPLEMENT_FROM:
            skins = [{"emoji": s["emoji"], "tone": as_list(s.get("tone"))} for s in e.get("skins", [])]
            supplement.append(dict(emoji=e["emoji"], key=k, after=prev_key, group=e["group"],
                                   version=v, skins=skins, **label))
        elif v >= LABELS_FROM:
            labels[k] = label
        prev_key = k

    doc = {
        "source": f"emojibase-data {pkg_version} (MIT License, Copyright (c) 2017-2019 Miles Johnson)",
        "shortcodes": shortcodes,
        "labels": labels,
        "supplement": supplement,
    }
    with open(out, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=0, sort_keys=False)
        f.write("\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: extract_emojibase.py <unpacked package dir> <out.json>")
    main(sys.argv[1], sys.argv[2])
