/*
 * Translates between X keysyms, Qt key values, characters and Windows virtual-key codes, from
 * constant tables and without any state. keysym_to_vk and qt_key_to_vk try fixed keys and ranges
 * first, turn what is left into a character for vk_key_scan, and keep only the low byte of its
 * answer, so the shift state is dropped. vk_to_keysym goes the other way but is no exact inverse:
 * several keysyms may share a code, and one of them comes back.
 */
#include "platform/global_hotkeys/vk_keysym.h"

#include <array>
#include <string_view>
#include <utility>

namespace tamvex {

namespace {

struct Pair {
    std::uint32_t vk;
    std::uint32_t keysym;
};

// Keys that are no printable character. The first keysym of a vk is the one grabbed.
constexpr Pair kSpecial[] = {
    {0x08, 0xff08},
    {0x09, 0xff09},
    {0x09, 0xfe20},
    {0x0D, 0xff0d},
    {0x0D, 0xff8d},
    {0x13, 0xff13},
    {0x14, 0xffe5},
    {0x1B, 0xff1b},
    {0x20, 0x0020},
    {0x21, 0xff55},
    {0x22, 0xff56},
    {0x23, 0xff57},
    {0x24, 0xff50},
    {0x25, 0xff51},
    {0x26, 0xff52},
    {0x27, 0xff53},
    {0x28, 0xff54},
    {0x2C, 0xff61},
    {0x2D, 0xff63},
    {0x2E, 0xffff},
    {0x5B, 0xffeb},
    {0x5C, 0xffec},
    {0x5D, 0xff67},
    {0x6A, 0xffaa},
    {0x6B, 0xffab},
    {0x6C, 0xffac},
    {0x6D, 0xffad},
    {0x6E, 0xffae},
    {0x6E, 0xff9f},
    {0x6F, 0xffaf},
    {0x90, 0xff7f},
    {0x91, 0xff14},
    {0xA0, 0xffe1},
    {0xA1, 0xffe2},
    {0xA2, 0xffe3},
    {0xA3, 0xffe4},
    {0xA4, 0xffe9},
    {0xA5, 0xffea},
    {0xA6, 0x1008ff26},
    {0xA7, 0x1008ff27},
    {0xAD, 0x1008ff12},
    {0xAE, 0x1008ff11},
    {0xAF, 0x1008ff13},
    {0xB0, 0x1008ff17},
    {0xB1, 0x1008ff16},
    {0xB2, 0x1008ff15},
    {0xB3, 0x1008ff14},
    // keypad with Num Lock off
    {0x60, 0xff9e},
    {0x61, 0xff9c},
    {0x62, 0xff99},
    {0x63, 0xff9b},
    {0x64, 0xff96},
    {0x65, 0xff9d},
    {0x66, 0xff98},
    {0x67, 0xff95},
    {0x68, 0xff97},
    {0x69, 0xff9a},
};

// US punctuation keys: unshifted and shifted character.
struct OemKey {
    std::uint8_t vk;
    char plain;
    char shifted;
};
// Each character stands in one row only, so a search by character finds a single key: ';' gives
// 0xBA and ':' gives 0x1BA, the same key with Shift.
constexpr OemKey kOem[] = {
    {0xBA, ';', ':'},  {0xBB, '=', '+'}, {0xBC, ',', '<'},  {0xBD, '-', '_'},
    {0xBE, '.', '>'},  {0xBF, '/', '?'}, {0xC0, '`', '~'},  {0xDB, '[', '{'},
    {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'},
};

// The position of a sign is the digit on its key: '%' is at 5, so it gives 0x30 + 5 with the Shift
// bit, 0x135.
constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";

// Russian letters and the US keys they share.
constexpr std::u32string_view kRuLower = U"йцукенгшщзхъфывапролджэячсмитьбюё";
// Paired with kRuLower by position, so both strings must keep the same length and order; 'я' and
// 'z' are both at 23.
constexpr std::string_view kRuKeys = "qwertyuiop[]asdfghjkl;'zxcvbnm,.`";

}  // namespace

std::optional<std::uint16_t> vk_key_scan(char32_t ch) {
    if (ch >= 'a' && ch <= 'z') return static_cast<std::uint16_t>(0x41 + (ch - 'a'));
    if (ch >= 'A' && ch <= 'Z') return static_cast<std::uint16_t>(0x100 | (0x41 + (ch - 'A')));
    // The codes of the digit keys equal the ASCII digits, so the character is the answer.
    if (ch >= '0' && ch <= '9') return static_cast<std::uint16_t>(ch);
    if (ch == ' ') return std::uint16_t{0x20};
    if (ch < 0x80) {
        auto pos = kShiftedDigits.find(static_cast<char>(ch));
        if (pos != std::string_view::npos) return static_cast<std::uint16_t>(0x100 | (0x30 + pos));
        for (const auto& k : kOem) {
            if (k.plain == static_cast<char>(ch)) return std::uint16_t{k.vk};
            if (k.shifted == static_cast<char>(ch)) return static_cast<std::uint16_t>(0x100 | k.vk);
        }
        return std::nullopt;
    }
    // Looks up a lower-case Russian letter by way of its US key. The inner call gets an ASCII
    // character and so never comes back here: 'я' becomes 'z', then 0x5A.
    auto ru = [](char32_t c) -> std::optional<std::uint16_t> {
        auto pos = kRuLower.find(c);
        if (pos == std::u32string_view::npos) return std::nullopt;
        auto base = vk_key_scan(static_cast<char32_t>(kRuKeys[pos]));
        return base ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*base & 0xFF)) : std::nullopt;
    };
    if (auto v = ru(ch)) return v;
    // Upper-case Cyrillic: А..Я are 0x410..0x42F (lower + 0x20 below 0x430), Ё is 0x401 (ё 0x451).
    char32_t lower = ch == 0x401 ? 0x451 : (ch >= 0x410 && ch <= 0x42F) ? ch + 0x20 : 0;
    // The capital is found as its small letter and the Shift bit added: 'Я' 0x42F becomes 0x44F,
    // whose key 0x5A gives 0x15A. Zero means the character is no Russian capital.
    if (lower) {
        if (auto v = ru(lower)) return static_cast<std::uint16_t>(0x100 | *v);
    }
    return std::nullopt;
}

std::uint32_t keysym_to_vk(std::uint32_t keysym) {
    // Searched before the ranges and the character path, so a keysym listed here never reaches
    // them.
    for (const auto& p : kSpecial)
        if (p.keysym == keysym) return p.vk;
    // The codes run in step with the keysyms: F8 is 0xffbe + 7 and gives 0x77.
    if (keysym >= 0xffbe && keysym <= 0xffd5) return 0x70 + (keysym - 0xffbe);  // F1..F24
    if (keysym >= 0xffb0 && keysym <= 0xffb9) return 0x60 + (keysym - 0xffb0);  // keypad digits
    char32_t ch = 0;
    if (keysym >= 0x20 && keysym <= 0x7e) {
        // Printable ASCII keysyms equal their characters.
        ch = keysym;
    } else if (keysym >= 0x1000100 && keysym <= 0x110ffff) {
        // Keysyms of this range are the Unicode code point plus 0x1000000: 0x100044f gives 0x44f,
        // 'я'.
        ch = keysym - 0x1000000;
    } else if (keysym >= 0x6c0 && keysym <= 0x6ff) {
        // Legacy Cyrillic keysyms in KOI8-R order, lower case first.
        static constexpr std::u32string_view koi_lower = U"юабцдефгхийклмнопярстужвьызшэщчъ";
        static constexpr std::u32string_view koi_upper = U"ЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ";
        // Each string has 32 letters, one for each keysym of its half, so the index stays in
        // range: 0x6d1 is at 17, 'я'.
        ch = keysym < 0x6e0 ? koi_lower[keysym - 0x6c0] : koi_upper[keysym - 0x6e0];
    } else if (keysym == 0x6a3 || keysym == 0x6b3) {
        // Both cases may map to the small letter, since the shift state is dropped below.
        ch = U'ё';
    }
    if (!ch) return 0;
    auto scan = vk_key_scan(ch);
    // 'a' scans as 0x41 and 'A' as 0x141; both return 0x41, the key itself.
    return scan ? (*scan & 0xFF) : 0;
}

std::uint32_t vk_to_keysym(std::uint32_t vk) {
    // The first match wins, so the order of the table's rows matters: 0x0D returns 0xff0d, while
    // 0xff8d is only recognised by keysym_to_vk.
    for (const auto& p : kSpecial)
        if (p.vk == vk) return p.keysym;
    if (vk >= 0x70 && vk <= 0x87) return 0xffbe + (vk - 0x70);
    if (vk >= 0x60 && vk <= 0x69) return 0xffb0 + (vk - 0x60);
    if (vk >= 0x30 && vk <= 0x39) return vk;
    // The lower-case letter is the one to return: the grabber compares it with the unshifted
    // symbol of each key, where a capital would not match. 0x41 gives 0x61, 'a'.
    if (vk >= 0x41 && vk <= 0x5A) return vk + 0x20;
    // Likewise the unshifted sign, whose ASCII value is its keysym: 0xBA gives ';', 0x3b.
    for (const auto& k : kOem)
        if (k.vk == vk) return static_cast<unsigned char>(k.plain);
    return 0;
}

std::uint32_t qt_key_to_vk(int key, bool keypad) {
    // Qt::Key values: the printable ones are Unicode upper case, the others start at 0x01000000.
    if (keypad) {
        // Tested first because Qt gives keypad and top-row digits the same key value; without the
        // flag '5' ends up as 0x35 below instead of 0x65.
        if (key >= '0' && key <= '9') return 0x60 + (key - '0');
        switch (key) {
            case '*':
                return 0x6A;
            case '+':
                return 0x6B;
            case '-':
                return 0x6D;
            case '.':
            case ',':
                return 0x6E;
            case '/':
                return 0x6F;
            // Keypad keys not named here, such as Enter, go on to the lookups for ordinary keys.
            default:
                break;
        }
    }
    if (key >= 0x01000030 && key <= 0x01000047) return 0x70 + (key - 0x01000030);  // F1..F24
    struct QtPair {
        int key;
        std::uint32_t vk;
    };
    // Several Qt keys may share one code, as the two rows with 0x09 do.
    static constexpr QtPair kQt[] = {
        {0x01000000, 0x1B}, {0x01000001, 0x09}, {0x01000002, 0x09}, {0x01000003, 0x08}, {0x01000004, 0x0D},
        {0x01000005, 0x0D}, {0x01000006, 0x2D}, {0x01000007, 0x2E}, {0x01000008, 0x13}, {0x01000009, 0x2C},
        {0x01000010, 0x24}, {0x01000011, 0x23}, {0x01000012, 0x25}, {0x01000013, 0x26}, {0x01000014, 0x27},
        {0x01000015, 0x28}, {0x01000016, 0x21}, {0x01000017, 0x22}, {0x01000020, 0x10}, {0x01000021, 0x11},
        {0x01000022, 0x5B}, {0x01000023, 0x12}, {0x01000024, 0x14}, {0x01000025, 0x90}, {0x01000026, 0x91},
        {0x01000055, 0x5D}, {0x01000061, 0xA6}, {0x01000062, 0xA7}, {0x01000070, 0xAE}, {0x01000071, 0xAD},
        {0x01000072, 0xAF}, {0x01000080, 0xB3}, {0x01000081, 0xB2}, {0x01000082, 0xB1}, {0x01000083, 0xB0},
    };
    for (const auto& p : kQt)
        if (p.key == key) return p.vk;
    // Zero, negative values and Qt's special keys missing from the table are no characters and end
    // in 0.
    if (key > 0 && key < 0x01000000) {
        char32_t ch = static_cast<char32_t>(key);
        // Qt reports letters in upper case; the layout query wants the plain character.
        if (ch >= 'A' && ch <= 'Z') ch += 0x20;
        auto scan = vk_key_scan(ch);
        // Without the shift state a key reported as '!' gives 0x31, the same code as '1'.
        return scan ? (*scan & 0xFF) : 0;
    }
    return 0;
}

}  // namespace tamvex
