/*
 * Tests the way from a key press to a hotkey and its text: the Qt filter that records a key's
 * code, the step that joins that code with a key name and modifiers, the formatting, and the
 * mapping between key codes and X keysyms. The recorded code sits in one shared slot, filled by
 * the filter or by set_captured_vk and emptied by key_name_to_vk or take_captured_vk. A test
 * therefore sets the slot itself before it relies on it.
 */
#include "platform/global_hotkeys/hotkey_names.h"
#include "platform/global_hotkeys/key_capture.h"
#include "platform/global_hotkeys/vk_keysym.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <optional>

namespace tamvex {
namespace {

// A usable recorded code decides the key and the name only labels it; with 0 or 255 the name is
// looked up instead. The modifiers add up as Alt 1, Ctrl 2, Shift 4 and Win 8, so Ctrl with Shift
// gives 6 and Alt with Win gives 9.
TEST(KeyNameToVk, NamesRecordedCodesAndModifiers) {
    struct Case {
        const char* key;
        int recorded;
        bool ctrl, alt, shift, win;
        std::optional<Hotkey> expected;
    };
    // "f" with a number from 1 to 24 gives 0x6F plus that number, so F24 is 0x6F + 24 = 0x87, and
    // "+9" and "009" both read as 9. A lone "f" is the letter. Out of range, "f25" fails unless a
    // code was recorded. "!" stands for the key 1 and brings the Shift bit with it.
    const Case cases[] = {
        {"f5", 0, false, false, false, false, Hotkey{0x74, 0, "F5"}},
        {"F5", 0, false, false, false, false, Hotkey{0x74, 0, "F5"}},
        {"f24", 0, false, false, false, false, Hotkey{0x87, 0, "F24"}},
        {"f+9", 0, false, false, false, false, Hotkey{0x78, 0, "F+9"}},
        {"f009", 0, false, false, false, false, Hotkey{0x78, 0, "F009"}},
        {"f0", 0, false, false, false, false, std::nullopt},
        {"f25", 0, false, false, false, false, std::nullopt},
        {"f25", 0x41, false, false, false, false, Hotkey{0x41, 0, "F25"}},
        {"fx", 0, false, false, false, false, std::nullopt},
        {"f", 0, false, false, false, false, Hotkey{0x46, 0, "F"}},
        {"pagedown", 0, true, false, true, false, Hotkey{0x22, 6, "PAGEDOWN"}},
        {"Space", 0, false, true, false, true, Hotkey{0x20, 9, "SPACE"}},
        {"back", 0, false, false, false, false, Hotkey{0xA6, 0, "BACK"}},
        {"a", 0, true, false, false, false, Hotkey{0x41, 2, "A"}},
        {"!", 0, false, false, false, false, Hotkey{0x31, 4, "!"}},
        {"ф", 0, false, false, false, false, Hotkey{0x41, 0, "Ф"}},
        {"audiovolumemute", 0xAD, true, false, false, false, Hotkey{0xAD, 2, "AUDIOVOLUMEMUTE"}},
        {"audiovolumemute", 0, false, false, false, false, std::nullopt},
        {"5", 0x65, false, false, false, false, Hotkey{0x65, 0, "NUM 5"}},
        {"*", 0x6A, false, false, false, false, Hotkey{0x6A, 0, "NUM *"}},  // no Shift from Shift+8
        {"x", 0x6C, false, false, false, false, Hotkey{0x6C, 0, "X"}},
        {"a", 255, false, false, false, false, Hotkey{0x41, 0, "A"}},
        {"", 0x41, false, false, false, false, Hotkey{0x41, 0, ""}},
        {"", 0, false, false, false, false, std::nullopt},
        {"!", 0x31, false, false, false, false, Hotkey{0x31, 4, "!"}},  // layout's Shift bit stays
    };
    for (const auto& c : cases) {
        set_captured_vk(c.recorded);
        auto got = key_name_to_vk(Keystroke{c.key, c.ctrl, c.alt, c.shift, c.win});
        EXPECT_EQ(got, c.expected) << c.key << " recorded " << c.recorded;
        EXPECT_EQ(captured_vk(), 0) << "every call clears the recorded code";
    }
}

TEST(FormatHotkey, PrefixesInFixedOrder) {
    // 7 is 1 + 2 + 4. Ctrl is printed before Alt although its bit is the higher one, so the text
    // does not follow the bit order.
    EXPECT_EQ(format_hotkey({0x78, 7, "F9"}), "Ctrl+Alt+Shift+F9");
    EXPECT_EQ(format_hotkey({0x78, 0, "F9"}), "F9");
    EXPECT_EQ(format_hotkey({0x58, 8, "X"}), "Win+X");
    // Bit 16 is none of the four modifiers and adds no prefix.
    EXPECT_EQ(format_hotkey({0x58, 16, "X"}), "X");
    EXPECT_EQ(format_hotkey({0x58, 15, "X"}), "Ctrl+Alt+Shift+Win+X");
    EXPECT_EQ(hotkey_to_json({0x78, 2, "F9"}).dump(), R"({"vk":120,"modifiers":2,"name":"F9"})");
}

TEST(VkKeysym, GrabbedKeysymsMapBack) {
    // Each code must survive the trip to a keysym and back. Several keysyms can lead to one code,
    // so the extra ones below are checked in one direction only.
    for (std::uint32_t vk : {0x08u, 0x0Du, 0x1Bu, 0x20u, 0x21u, 0x2Eu, 0x30u, 0x39u, 0x41u, 0x5Au, 0x60u,
                             0x69u, 0x6Au, 0x6Fu, 0x70u, 0x78u, 0x87u, 0xA6u, 0xADu, 0xBAu, 0xC0u, 0xDEu}) {
        std::uint32_t sym = vk_to_keysym(vk);
        ASSERT_NE(sym, 0u) << std::hex << vk;
        EXPECT_EQ(keysym_to_vk(sym), vk) << std::hex << vk;
    }
    EXPECT_EQ(keysym_to_vk(0x41), 0x41u);       // "A" upper case
    EXPECT_EQ(keysym_to_vk(0x21), 0x31u);       // "exclam" is Shift+1
    EXPECT_EQ(keysym_to_vk(0x6c6), 0x41u);      // Cyrillic_ef sits on A
    EXPECT_EQ(keysym_to_vk(0x1000444), 0x41u);  // the Unicode keysym of ф too
    // 0 means that the code has no keysym.
    EXPECT_EQ(vk_to_keysym(0xFF), 0u);
}

// The key capture filter sits on the application: each test makes one of its own.
struct CaptureApp {
    // QApplication keeps a reference to argc and uses argv for as long as it lives. Members are
    // built in order and destroyed in reverse, so `app` has to stay last.
    int argc = 1;
    char name[2] = "t";
    char* argv[1] = {name};
    QApplication app{argc, argv};
};

TEST(KeyCapture, FilterRecordsTheKeyOfAPressAndNeverSwallowsIt) {
    CaptureApp app;
    QLineEdit edit;
    ASSERT_TRUE(install_key_capture_filter());
    set_captured_vk(0);
    QKeyEvent f7(QEvent::KeyPress, Qt::Key_F7, Qt::NoModifier);
    QApplication::sendEvent(&edit, &f7);
    EXPECT_EQ(captured_vk(), 0x76);
    // The keypad modifier is what makes this 0x65 and not the 0x35 of the digit row.
    QKeyEvent five(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier, "5");
    QApplication::sendEvent(&edit, &five);
    EXPECT_EQ(captured_vk(), 0x65) << "the later press wins";
    EXPECT_EQ(edit.text(), "5") << "the widget still got the key";
    // This call takes the keypad code from the slot, hence "NUM 5", and leaves 0 behind. The last
    // check can therefore tell that F8 was not recorded once the filter was gone.
    auto hk = key_name_to_vk(Keystroke{"5"});
    ASSERT_TRUE(hk);
    EXPECT_EQ(hk->name, "NUM 5");
    remove_key_capture_filter();
    QKeyEvent f8(QEvent::KeyPress, Qt::Key_F8, Qt::NoModifier);
    QApplication::sendEvent(&edit, &f8);
    EXPECT_EQ(captured_vk(), 0);
}

// Real delivery builds every press in the same place; the filter must not take a new press for the
// last one because it sits at the same address. One event seen twice on its way up counts once.
TEST(KeyCapture, ReusedEventObjectRecordsEachPress) {
    CaptureApp app;
    QLineEdit edit;
    ASSERT_TRUE(install_key_capture_filter());
    set_captured_vk(0);
    // emplace builds each new press in the optional's own storage, so all of them share one
    // address.
    std::optional<QKeyEvent> press;
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::int32_t want;
    };
    // Shift pressed by itself is recorded as well, as 0x10, and the F11 after it must replace it.
    for (const Step& step : {Step{Qt::Key_F9, Qt::NoModifier, 0x78}, Step{Qt::Key_F10, Qt::NoModifier, 0x79},
                             Step{Qt::Key_Shift, Qt::ShiftModifier, 0x10},
                             Step{Qt::Key_F11, Qt::ShiftModifier, 0x7A}}) {
        press.emplace(QEvent::KeyPress, step.key, step.mods);
        QApplication::sendEvent(&edit, &*press);
        // Reading here also empties the slot, so the 0 expected after the second send shows that
        // the same press was not recorded again.
        EXPECT_EQ(take_captured_vk(), step.want) << step.key;
        QApplication::sendEvent(&edit, &*press);
        EXPECT_EQ(captured_vk(), 0) << "the same press again: " << step.key;
    }
    remove_key_capture_filter();
}

}  // namespace
}  // namespace tamvex
