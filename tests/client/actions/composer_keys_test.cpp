/*
 * Checks two pure pieces of chat logic. decide_composer_key takes a key, its modifiers and a
 * snapshot of the composer, and returns an action for the caller to carry out, so the tests need
 * no widgets. The key tests start from a base state and alter copies of it, which shows which
 * condition wins when several hold. The last test checks the order of pinned messages.
 */
#include "actions/composer_keys.h"
#include "actions/pins.h"

#include <gtest/gtest.h>

namespace tamvex {
namespace {

using K = ComposerKeyAction::Kind;

// Without a pin time the message has an empty pinned_at, which the pin test uses as a case of its
// own.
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
    // Oldest first. Up searches from the end: 4 is by someone else and 3 is own but empty, so
    // message 2 is the one to edit.
    const std::vector<Message> history{msg(1, "me", "old"), msg(2, "me", "newest own"), msg(3, "me", ""),
                                       msg(4, "bob", "theirs")};
    ComposerKeyState s{.open_channel = 100, .history = history, .own_tid = "me"};

    const auto up = decide_composer_key(ComposerKey::Up, {}, s);
    EXPECT_EQ(up.kind, K::EditMessage);
    EXPECT_EQ(up.message_id, 2);

    struct Case {
        const char* what;
        ComposerKeyState state;
        ComposerKey key;
        K expected;
    };
    // Changes a copy, so no case sees another's edits and each row shows only how it differs from
    // the base state.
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
             // All three things Escape can cancel are active at once. Together with the rows above
             // this fixes the order: popup, then edit, then reply, one for each press.
             c.popup_open = c.editing = c.reply_set = true;
             c.popup_items = 3;
         }),
         ComposerKey::Escape, K::ClosePopup},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_composer_key(c.key, {}, c.state).kind, c.expected) << c.what;
}

TEST(ComposerKeys, CtrlUpStepsBackThroughTheRepliesAndStopsAtTheOldest) {
    const std::vector<Message> history{msg(1, "bob", "a"), msg(2, "me", "b"), msg(3, "bob", "")};
    // The composer holds text, which would make a plain Up move the caret; with Ctrl it still
    // picks a message to reply to.
    const ComposerKeyState base{
        .composer_text = "typed", .open_channel = 100, .history = history, .own_tid = "me"};
    const ComposerMods ctrl{.plain = false, .ctrl = true};
    struct Case {
        const char* what;
        std::optional<std::size_t> cycle;
        std::int64_t message;
        std::size_t next;
    };
    // A cycle position counts back from the newest message, which is 0. From position 0 the next
    // is 1, which is message 2 of the three. Steps stop at 2, the oldest, so positions 2 and 9
    // both give message 1 and index 2.
    const Case cases[] = {
        {"first press: the newest, of anyone, empty or not", std::nullopt, 3, 0},
        {"one further back", 0, 2, 1},
        {"the oldest loaded", 1, 1, 2},
        {"stays on the oldest", 2, 1, 2},
        {"a position past the list (fewer loaded now)", 9, 1, 2},
    };
    for (const auto& c : cases) {
        ComposerKeyState st = base;
        st.reply_cycle = c.cycle;
        const auto a = decide_composer_key(ComposerKey::Up, ctrl, st);
        EXPECT_EQ(a.kind, K::ReplyTo) << c.what;
        EXPECT_EQ(a.message_id, c.message) << c.what;
        EXPECT_EQ(a.index, c.next) << c.what;
    }
    auto with = [&base](void (*change)(ComposerKeyState&)) {
        ComposerKeyState c = base;
        change(c);
        return c;
    };
    struct Other {
        const char* what;
        ComposerKeyState state;
        K expected;
    };
    // Two ways of not replying: with no message to pick, the key is swallowed, while an open popup
    // or picker gets it passed on because it needs the arrows itself.
    const Other others[] = {
        {"no channel", with([](ComposerKeyState& c) { c.open_channel.reset(); }), K::Consume},
        {"nothing loaded", with([](ComposerKeyState& c) { c.history = {}; }), K::Consume},
        {"the completion list has the arrows", with([](ComposerKeyState& c) {
             c.popup_open = true;
             c.popup_items = 2;
         }),
         K::PassOn},
        {"the picker has the arrows", with([](ComposerKeyState& c) { c.picker_open = true; }), K::PassOn},
    };
    for (const auto& c : others)
        EXPECT_EQ(decide_composer_key(ComposerKey::Up, ctrl, c.state).kind, c.expected) << c.what;
}

TEST(ComposerKeys, PopupSelectionWrapsAndShiftEnterPassesOn) {
    // Selection wraps at both ends of the three items: Up from 0 gives 2, and Down from 2 gives 0.
    ComposerKeyState s{.popup_open = true, .popup_items = 3, .popup_selected = 0};
    EXPECT_EQ(decide_composer_key(ComposerKey::Up, {}, s).index, 2u);
    s.popup_selected = 2;
    EXPECT_EQ(decide_composer_key(ComposerKey::Down, {}, s).index, 0u);
    // The missing plain flag alone does not stop Enter from accepting the completion; Shift does.
    EXPECT_EQ(decide_composer_key(ComposerKey::Enter, {.plain = false}, s).kind, K::AcceptCompletion);
    EXPECT_EQ(decide_composer_key(ComposerKey::Enter, {.plain = false, .shift = true}, s).kind, K::PassOn);
}

TEST(Pins, NewestFirstTiesKeepServerOrder) {
    std::vector<Message> pins{msg(1, "a", "x", 5), msg(2, "a", "x"), msg(3, "a", "x", 9),
                              msg(4, "a", "x", 5)};
    sort_pinned_messages(pins);
    std::vector<std::int64_t> ids;
    for (const auto& m : pins) ids.push_back(m.id);
    // Pin times 9, 5, 5 and none give 3, 1, 4, 2: the tied 1 and 4 keep their input order, and the
    // message without a time goes last.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 1, 4, 2}));
}

}  // namespace
}  // namespace tamvex
