/*
 * Turns key presses into stored hotkeys and hotkeys into text or JSON. Qt key codes become
 * lower-case names, and a keystroke's name becomes a virtual-key code through the name table, the
 * function keys or the keyboard layout, in that order. A code captured from the real key press
 * then overrides that result.
 */
#include "platform/global_hotkeys/hotkey_names.h"

#include "platform/global_hotkeys/key_capture.h"
#include "platform/global_hotkeys/vk_keysym.h"

#include <QKeySequence>
#include <QList>
#include <QString>

#include <string_view>

namespace tamvex {

namespace {

struct NamedKey {
    std::string_view name;
    std::uint32_t vk;
};

// Windows virtual-key codes. Names are in lower case because the lookup compares the lowered key
// name, and they must match those of kQtNames.
constexpr NamedKey kNames[] = {
    {"up", 0x26},        {"down", 0x28},   {"left", 0x25},     {"right", 0x27},  {"home", 0x24},
    {"end", 0x23},       {"pageup", 0x21}, {"pagedown", 0x22}, {"insert", 0x2D}, {"delete", 0x2E},
    {"backspace", 0x08}, {"tab", 0x09},    {"enter", 0x0D},    {"escape", 0x1B}, {"space", 0x20},
    {"menu", 0x5D},      {"back", 0xA6},   {"forward", 0xA7},
};

// "f" + an unsigned decimal (optional "+", leading zeros) from 1 to 24.
std::optional<std::uint32_t> function_key(std::string_view name) {
    // A bare f is the letter key and is left to the layout lookup.
    if (name.size() < 2 || name[0] != 'f') return std::nullopt;
    std::string_view digits = name.substr(1);
    if (digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Stopping at 1000 keeps a long run of digits from overflowing the value.
        if (value > 1000) return std::nullopt;
    }
    if (value < 1 || value > 24) return std::nullopt;
    // f1 gives 112 and f24 gives 135; f012 reads as 12 and gives 123.
    return static_cast<std::uint32_t>(111 + value);
}

std::optional<std::string> keypad_name(std::uint32_t vk) {
    if (vk >= 0x60 && vk <= 0x69) return "NUM " + std::to_string(vk - 0x60);
    switch (vk) {
        case 0x6A:
            return "NUM *";
        case 0x6B:
            return "NUM +";
        case 0x6D:
            return "NUM -";
        case 0x6E:
            return "NUM .";
        case 0x6F:
            return "NUM /";
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> hotkey_key_name(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
            return std::nullopt;
        default:
            break;
    }
    struct QtName {
        int key;
        std::string_view name;
    };
    // Backtab is what Qt reports for Shift+Tab; it shares the name tab, and Shift is left to the
    // modifiers.
    static constexpr QtName kQtNames[] = {
        {Qt::Key_Up, "up"},         {Qt::Key_Down, "down"},           {Qt::Key_Left, "left"},
        {Qt::Key_Right, "right"},   {Qt::Key_Home, "home"},           {Qt::Key_End, "end"},
        {Qt::Key_PageUp, "pageup"}, {Qt::Key_PageDown, "pagedown"},   {Qt::Key_Insert, "insert"},
        {Qt::Key_Delete, "delete"}, {Qt::Key_Backspace, "backspace"}, {Qt::Key_Tab, "tab"},
        {Qt::Key_Backtab, "tab"},   {Qt::Key_Return, "enter"},        {Qt::Key_Enter, "enter"},
        {Qt::Key_Escape, "escape"}, {Qt::Key_Space, "space"},         {Qt::Key_Menu, "menu"},
        {Qt::Key_Back, "back"},     {Qt::Key_Forward, "forward"},
    };
    for (const auto& n : kQtNames)
        if (n.key == key) return std::string(n.name);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return "f" + std::to_string(key - Qt::Key_F1 + 1);
    // Below 0x01000000 a Qt key code is a Unicode code point, upper case for letters: 0x41 becomes
    // a.
    if (key > 0x20 && key < 0x01000000) {
        const char32_t ch = static_cast<char32_t>(key);
        return QString::fromUcs4(&ch, 1).toLower().toStdString();
    }
    // An empty name, unlike none, can still become a hotkey: key_name_to_vk then relies on the
    // captured code.
    if (key == Qt::Key_unknown) return std::string();
    return QKeySequence(key).toString(QKeySequence::PortableText).toLower().toStdString();
}

std::optional<Hotkey> key_name_to_vk(const Keystroke& ks) {
    const QString lower_q = QString::fromUtf8(ks.key.data(), static_cast<qsizetype>(ks.key.size())).toLower();
    const std::string lower = lower_q.toStdString();

    std::optional<std::uint32_t> code;
    std::uint32_t extra = 0;
    for (const auto& n : kNames) {
        if (n.name == lower) {
            code = n.vk;
            break;
        }
    }
    if (!code) code = function_key(lower);
    if (!code) {
        const auto ucs4 = lower_q.toUcs4();
        if (ucs4.size() == 1 && ucs4[0] <= 0xFFFF) {
            if (auto scan = vk_key_scan(static_cast<char32_t>(ucs4[0]))) {
                // The low byte is the key and the high byte its modifiers, numbered unlike the
                // kMod bits: Shift is 1 there and 4 here. For * typed as Shift+8, 0x0138 gives key
                // 0x38 plus Shift.
                code = *scan & 0xFF;
                std::uint32_t high = *scan >> 8;
                if (high & 1) extra |= kModShift;
                if (high & 2) extra |= kModCtrl;
                if (high & 4) extra |= kModAlt;
            }
        }
    }
    // The key really pressed outranks the name's code. A value outside 1 to 254 counts as no
    // capture, and then the name alone decides.
    const std::int32_t recorded = take_captured_vk();
    if (recorded >= 1 && recorded <= 254) {
        // The layout's Shift/Ctrl/Alt belong to the key that types the character; when the key that
        // was really pressed is another one (keypad "*" against Shift+8), they would make a hotkey
        // that the key alone never fires.
        if (code && *code != static_cast<std::uint32_t>(recorded)) extra = 0;
        code = static_cast<std::uint32_t>(recorded);
    } else if (!code) {
        return std::nullopt;
    }

    Hotkey hk;
    hk.vk = *code;
    hk.modifiers = extra | (ks.alt ? kModAlt : 0) | (ks.control ? kModCtrl : 0) | (ks.shift ? kModShift : 0) |
                   (ks.platform ? kModWin : 0);
    // Named from the final code, after the capture: keypad 5 shows as NUM 5, not as the 5 of the
    // main row.
    if (auto kp = keypad_name(hk.vk)) {
        hk.name = *kp;
    } else {
        hk.name = lower_q.toUpper().toStdString();
    }
    return hk;
}

std::string format_hotkey(const Hotkey& hotkey) {
    std::string out;
    // A fixed order makes equal modifiers read the same: a value of 6 gives Ctrl+Shift+ before the
    // name.
    if (hotkey.modifiers & kModCtrl) out += "Ctrl+";
    if (hotkey.modifiers & kModAlt) out += "Alt+";
    if (hotkey.modifiers & kModShift) out += "Shift+";
    if (hotkey.modifiers & kModWin) out += "Win+";
    out += hotkey.name;
    return out;
}

nlohmann::ordered_json hotkey_to_json(const Hotkey& hotkey) {
    // The ordered type writes the members in the order set here; plain json would sort them by
    // name.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["vk"] = hotkey.vk;
    j["modifiers"] = hotkey.modifiers;
    j["name"] = hotkey.name;
    return j;
}

}  // namespace tamvex
