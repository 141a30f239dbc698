#include "actions/composer_keys.h"
#include "actions/pins.h"

#include <gtest/gtest.h>

namespace tamvex {
namespace {

using K = ComposerKeyAction::Kind;

Message msg(std::int64_t id, const char* author, const char* content,
            std::optional<std::int64_t> pinned = {}) {
    Message m;
    m.id = id;
    m.author = author;
    m.content = content;
    m.pinned_at = pinned;
    return m;
}

TEST(ComposerKeys, UpEditsLastOwnMessageAndEscapeOrder) {
    const std::vector<Message> history{msg(1, "me", "old"), msg(2, "me", "newest own"), msg(3, "me", ""),
                                       msg(4, "bob", "theirs")};
    ComposerKeyState s{.open_channel = 100, .history = history, .own_tid = "me"};

    const auto up = decide_composer_key(ComposerKey::Up, true, false, s);
    EXPECT_EQ(up.kind, K::EditMessage);
    EXPECT_EQ(up.message_id, 2);
    EXPECT_EQ(decide_composer_key(ComposerKey::Up, false, false, s).kind, K::PassOn);  // Ctrl+Up

    struct Case {
        const char* what;
        ComposerKeyState state;
        ComposerKey key;
        K expected;
    };
    auto with = [&s](void (*change)(ComposerKeyState&)) {
        ComposerKeyState c = s;
        change(c);
        return c;
    };
    const Case cases[] = {
        {"blank counts as text", with([](ComposerKeyState& c) { c.composer_text = " "; }), ComposerKey::Up,
         K::CaretToStart},
        {"editing, empty", with([](ComposerKeyState& c) { c.editing = true; }), ComposerKey::Up, K::PassOn},
        {"no own message", with([](ComposerKeyState& c) { c.own_tid = "zoe"; }), ComposerKey::Up, K::PassOn},
        {"no channel", with([](ComposerKeyState& c) { c.open_channel.reset(); }), ComposerKey::Up, K::PassOn},
        {"down with text", with([](ComposerKeyState& c) { c.composer_text = "x"; }), ComposerKey::Down,
         K::CaretToEnd},
        {"escape: edit before reply", with([](ComposerKeyState& c) { c.editing = c.reply_set = true; }),
         ComposerKey::Escape, K::CancelEdit},
        {"escape: reply", with([](ComposerKeyState& c) { c.reply_set = true; }), ComposerKey::Escape,
         K::ClearReply},
        {"escape: nothing", s, ComposerKey::Escape, K::PassOn},
        {"escape: popup first", with([](ComposerKeyState& c) {
             c.popup_open = c.editing = c.reply_set = true;
             c.popup_items = 3;
         }),
         ComposerKey::Escape, K::ClosePopup},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_composer_key(c.key, true, false, c.state).kind, c.expected) << c.what;
}

TEST(ComposerKeys, PopupSelectionWrapsAndShiftEnterPassesOn) {
    ComposerKeyState s{.popup_open = true, .popup_items = 3, .popup_selected = 0};
    EXPECT_EQ(decide_composer_key(ComposerKey::Up, true, false, s).index, 2u);
    s.popup_selected = 2;
    EXPECT_EQ(decide_composer_key(ComposerKey::Down, true, false, s).index, 0u);
    EXPECT_EQ(decide_composer_key(ComposerKey::Enter, false, false, s).kind, K::AcceptCompletion);
    EXPECT_EQ(decide_composer_key(ComposerKey::Enter, false, true, s).kind, K::PassOn);
}

TEST(Pins, NewestFirstTiesKeepServerOrder) {
    std::vector<Message> pins{msg(1, "a", "x", 5), msg(2, "a", "x"), msg(3, "a", "x", 9),
                              msg(4, "a", "x", 5)};
    sort_pinned_messages(pins);
    std::vector<std::int64_t> ids;
    for (const auto& m : pins) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 1, 4, 2}));
}

}  // namespace
}  // namespace tamvex
