#!/usr/bin/env python3
"""Writes the built-in monochrome icons (assets/builtin/icons/*.svg).

Line icons: no fill, black stroke 2 wide, square caps, mitred joins, 24x24 view box.
Crossed-out variants draw the base icon through a mask with a gap along the diagonal,
then the slash itself."""
import os
import sys

HEAD = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="square" stroke-linejoin="miter">'
SOLID = 'fill="#000" stroke="none"'

ICONS = {
    "at": '<circle cx="12" cy="12" r="4"/><path d="M16 8v5a3 3 0 0 0 6 0v-1a10 10 0 1 0-4 8"/>',
    "back": '<path d="M20 12H5M11 5l-7 7 7 7"/>',
    "bell": '<path d="M6 10a6 6 0 0 1 12 0v5l2 3H4l2-3z"/><path d="M10 21h4"/>',
    "box": '<path d="M3 7l9-4 9 4v10l-9 4-9-4z"/><path d="M3 7l9 4 9-4M12 11v10"/>',
    "bug": '<rect x="7" y="7" width="10" height="13" rx="5"/><path d="M12 11v9M3 13h4M17 13h4M4 7l3 3M20 7l-3 3M4 20l3-3M20 20l-3-3M9 4l1 3M15 4l-1 3"/>',
    "check": '<path d="M4 12l5 5L20 6"/>',
    "chevron": '<path d="M6 9l6 6 6-6"/>',
    "clock": '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 3"/>',
    "close": '<path d="M6 6l12 12M18 6L6 18"/>',
    "copy": '<rect x="8" y="8" width="12" height="12"/><path d="M16 8V4H4v12h4"/>',
    "crown": '<path d="M3 7l4 5 5-7 5 7 4-5v12H3z"/>',
    "download": '<path d="M12 3v12M7 10l5 5 5-5M4 20h16"/>',
    "exit": '<path d="M14 4H4v16h10M10 12h11M17 8l4 4-4 4"/>',
    "eye": '<path d="M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>',
    "flame": '<path d="M12 3c1 4 6 6 6 11a6 6 0 0 1-12 0c0-3 2-4 3-6 1 2 2 2 3 3 1-3 0-5 0-8z"/>',
    "folder": '<path d="M3 5h7l2 3h9v11H3z"/>',
    "forward": '<path d="M4 12h15M13 5l7 7-7 7"/>',
    "friends": '<circle cx="9" cy="8" r="3"/><path d="M3 20c0-4 3-6 6-6s6 2 6 6"/><path d="M16 5a3 3 0 0 1 0 6M18 14c2 1 3 3 3 6"/>',
    "fs-exit": '<path d="M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5"/>',
    "fullscreen": '<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/>',
    "gamepad": '<path d="M6 7h12a4 4 0 0 1 4 4v3a3 3 0 0 1-5 2l-2-2H9l-2 2a3 3 0 0 1-5-2v-3a4 4 0 0 1 4-4z"/><path d="M8 10v4M6 12h4"/><circle cx="16" cy="11" r="0.5"/><circle cx="18" cy="13" r="0.5"/>',
    "gear": '<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/><circle cx="12" cy="12" r="7"/>',
    "hash": '<path d="M4 9h16M4 15h16M10 3L8 21M16 3l-2 18"/>',
    "headphones": '<path d="M4 18v-6a8 8 0 0 1 16 0v6"/><path d="M4 14h4v7H4zM16 14h4v7h-4z"/>',
    "home": '<path d="M3 11l9-8 9 8M5 9v12h14V9"/><path d="M10 21v-6h4v6"/>',
    "image": '<rect x="3" y="4" width="18" height="16"/><circle cx="9" cy="10" r="2"/><path d="M21 16l-5-5-9 9"/>',
    "key": '<circle cx="8" cy="15" r="4"/><path d="M11 12l9-9M17 6l3 3M14 9l2 2"/>',
    "link": '<path d="M10 14a4 4 0 0 0 6 0l4-4a4 4 0 0 0-6-6l-1 1"/><path d="M14 10a4 4 0 0 0-6 0l-4 4a4 4 0 0 0 6 6l1-1"/>',
    "lock": '<rect x="5" y="11" width="14" height="10"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>',
    "mail": '<rect x="3" y="5" width="18" height="14"/><path d="M3 6l9 7 9-7"/>',
    "maximize": '<rect x="5" y="5" width="14" height="14"/>',
    "mic": '<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5 11a7 7 0 0 0 14 0M12 18v3"/>',
    "minimize": '<path d="M5 12h14"/>',
    "monitor": '<rect x="3" y="4" width="18" height="12"/><path d="M8 20h8M12 16v4"/>',
    "more": f'<circle cx="5" cy="12" r="1.6" {SOLID}/><circle cx="12" cy="12" r="1.6" {SOLID}/><circle cx="19" cy="12" r="1.6" {SOLID}/>',
    "music": '<path d="M9 18V5l11-2v13"/><circle cx="6" cy="18" r="3"/><circle cx="17" cy="16" r="3"/>',
    "palette": '<path d="M12 3a9 9 0 0 0 0 18c1.5 0 2-1 2-2s-1-2 0-3h3a4 4 0 0 0 4-4c0-5-4-9-9-9z"/><circle cx="7.5" cy="11" r="1"/><circle cx="10" cy="7" r="1"/><circle cx="15" cy="7.5" r="1"/>',
    "paperclip": '<path d="M20 11l-8 8a5 5 0 0 1-7-7l8-8a3 3 0 0 1 5 5l-8 8a1 1 0 0 1-2-2l7-7"/>',
    "pencil": '<path d="M4 20l1-5L16 4l4 4L9 19z"/><path d="M13 7l4 4"/>',
    "phone": '<path d="M5 3h4l2 5-3 2a11 11 0 0 0 6 6l2-3 5 2v4a2 2 0 0 1-2 2A17 17 0 0 1 3 5a2 2 0 0 1 2-2z"/>',
    "phone-off": '<path d="M5 3h4l2 5-3 2a11 11 0 0 0 6 6l2-3 5 2v4a2 2 0 0 1-2 2A17 17 0 0 1 3 5a2 2 0 0 1 2-2z"/><path d="M3 21L21 3"/>',
    "pin": '<path d="M9 3h6l-1 6 4 4H6l4-4zM12 13v8"/>',
    "pip": '<rect x="3" y="5" width="18" height="14"/><rect x="12" y="12" width="6" height="4" fill="#000" stroke="none"/>',
    "play": f'<path d="M7 4l13 8-13 8z" {SOLID}/>',
    "plus": '<path d="M12 5v14M5 12h14"/>',
    "read": '<path d="M2 13l4 4 8-9M10 16l1 1 9-10"/>',
    "refresh": '<path d="M20 12a8 8 0 1 1-3-6.2"/><path d="M20 4v5h-5"/>',
    "reply": '<path d="M9 7l-5 5 5 5"/><path d="M4 12h9a7 7 0 0 1 7 7"/>',
    "screen": '<rect x="2" y="4" width="20" height="13"/><path d="M12 8v6M9 11l3-3 3 3M7 21h10"/>',
    "search": '<circle cx="10" cy="10" r="6"/><path d="M15 15l6 6"/>',
    "send": '<path d="M3 11l18-8-8 18-2-8z"/><path d="M11 13l10-10"/>',
    "shield": '<path d="M12 3l8 3v6c0 5-4 8-8 9-4-1-8-4-8-9V6z"/>',
    "shield-check": '<path d="M12 3l8 3v6c0 5-4 8-8 9-4-1-8-4-8-9V6z"/><path d="M8 12l3 3 5-6"/>',
    "signal": '<path d="M4 20v-3M9 20v-7M14 20V9M19 20V4"/>',
    "sliders": '<path d="M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0"/><path d="M14 4v4M8 10v4M16 16v4"/>',
    "smartphone": '<rect x="6" y="2" width="12" height="20" rx="2"/><path d="M11 18h2"/>',
    "smile": '<circle cx="12" cy="12" r="9"/><path d="M8 14s1.5 2 4 2 4-2 4-2"/><path d="M9 9h0M15 9h0"/>',
    "speaker": '<path d="M4 9h4l5-4v14l-5-4H4z"/><path d="M16 9a4 4 0 0 1 0 6M19 6a8 8 0 0 1 0 12"/>',
    "speaker-off": '<path d="M4 9h4l5-4v14l-5-4H4z"/><path d="M16 9l5 6M21 9l-5 6"/>',
    "star": '<path d="M12 3l2.8 5.8 6.2.9-4.5 4.4 1 6.2-5.5-2.9-5.5 2.9 1-6.2L3 9.7l6.2-.9z"/>',
    "star-fill": f'<path d="M12 3l2.8 5.8 6.2.9-4.5 4.4 1 6.2-5.5-2.9-5.5 2.9 1-6.2L3 9.7l6.2-.9z" {SOLID}/>',
    "sticker": '<path d="M4 4h16v9l-7 7H4z"/><path d="M13 20v-7h7"/>',
    "stop": f'<rect x="6" y="6" width="12" height="12" {SOLID}/>',
    "tag": '<path d="M3 3h8l10 10-8 8L3 11z"/><circle cx="7.5" cy="7.5" r="1.5"/>',
    "tick": '<path d="M6 12l4 4 8-8"/>',
    "trash": '<path d="M4 6h16M9 6V3h6v3M6 6l1 15h10l1-15M10 10v7M14 10v7"/>',
    "upload": '<path d="M12 21V9M7 14l5-5 5 5M4 4h16"/>',
    "user": '<circle cx="12" cy="8" r="4"/><path d="M4 21c0-5 4-7 8-7s8 2 8 7"/>',
    "user-plus": '<circle cx="10" cy="8" r="4"/><path d="M3 21c0-5 3-7 7-7s7 2 7 7M19 8v6M16 11h6"/>',
}

# Crossed-out variants: the base drawn through a mask with a gap along the diagonal.
CROSSED = {"bell-off": "bell", "headphones-off": "headphones", "mic-off": "mic"}

ORDER = ("at back bell bell-off box bug check chevron clock close copy crown diamond diamond-o download exit eye "
         "flame folder forward friends fs-exit fullscreen gamepad gear hash headphones headphones-off home image "
         "key link lock mail maximize mic mic-off minimize monitor more music palette paperclip pencil phone "
         "phone-off pin pip play plus read refresh reply screen search send shield shield-check signal sliders "
         "smartphone smile speaker speaker-off star star-fill sticker stop tag tick trash upload user "
         "user-plus").split()


def svg(name):
    if name == "diamond":
        return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><path d="M5 0l5 5-5 5-5-5z" fill="#000"/></svg>\n'
    if name == "diamond-o":
        return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><path d="M5 1.4L8.6 5 5 8.6 1.4 5z" '
                'fill="none" stroke="#000" stroke-width="1.6" stroke-linejoin="miter"/></svg>\n')
    if name in CROSSED:
        base = ICONS[CROSSED[name]]
        mask = ('<mask id="m"><rect width="24" height="24" fill="#fff"/>'
                '<path d="M0 0L24 24" stroke="#000" stroke-width="5.5"/></mask>')
        return f'{HEAD}<defs>{mask}</defs><g mask="url(#m)">{base}</g><path d="M3 3l18 18"/></svg>\n'
    return f"{HEAD}{ICONS[name]}</svg>\n"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "builtin", "icons")
    os.makedirs(out, exist_ok=True)
    assert len(ORDER) == 74, len(ORDER)
    for name in ORDER:
        with open(os.path.join(out, name + ".svg"), "w") as f:
            f.write(svg(name))


if __name__ == "__main__":
    main()
