/*
 * Feeds hand-built history states to decide_jump_step and checks whether it answers with a wait, a
 * fetch or a stop, then checks which messages of a fetched page jump_page_messages keeps. The
 * JumpState goes in by reference and is updated there, so the page and wait counts carry over from
 * one step of a jump to the next. A step is only a value: a fetch holds the request path, and a
 * stop may hold a status text to show.
 */
#include "actions/history_jump.h"

#include <gtest/gtest.h>

namespace tamvex {
namespace {

constexpr const char* kNotFound = "Сообщение не найдено — возможно, его удалили";

TEST(HistoryJump, DecisionTable) {
    // The oldest held id is 251, so target 50 may still lie on an older page, while 300 falls
    // inside the held range, where paging further back could never reach it.
    const JumpHistoryState ready{.exists = true, .loaded = true, .has_more = true, .oldest_id = 251};
    struct Case {
        const char* what;
        JumpHistoryState history;
        std::int64_t target;
        int pages_before;
        const char* expect;  // "wait", "fetch", "stop" or "not-found"
    };
    const Case cases[] = {
        {"no history (a voice channel)", {}, 50, 0, "stop"},
        {"last load failed", {.exists = true, .load_error = true, .loaded = true}, 50, 0, "stop"},
        {"first page not in yet", {.exists = true, .loaded = false}, 50, 0, "wait"},
        {"another page in flight", {.exists = true, .loaded = true, .loading = true}, 50, 0, "wait"},
        {"older than the oldest", ready, 50, 0, "fetch"},
        {"between loaded ids (deleted)", ready, 300, 0, "not-found"},
        {"server has no older",
         {.exists = true, .loaded = true, .has_more = false, .oldest_id = 251},
         50,
         0,
         "not-found"},
        {"empty history", {.exists = true, .loaded = true, .has_more = true}, 50, 0, "not-found"},
        {"30 pages already", ready, 50, kMaxJumpPages, "not-found"},
        {"29 pages so far", ready, 50, kMaxJumpPages - 1, "fetch"},
    };
    for (const auto& c : cases) {
        JumpState jump{.message_id = c.target, .pages = c.pages_before};
        const JumpStep step = decide_jump_step(c.history, jump, 7);
        const std::string e = c.expect;
        if (e == "wait") {
            EXPECT_TRUE(std::holds_alternative<JumpWait>(step)) << c.what;
        } else if (e == "fetch") {
            ASSERT_TRUE(std::holds_alternative<JumpFetchBefore>(step)) << c.what;
            const auto& f = std::get<JumpFetchBefore>(step);
            EXPECT_EQ(f.before, 251) << c.what;
            EXPECT_EQ(f.path, "/channels/7/messages?limit=100&before=251") << c.what;
            // The first page of a jump brings a status text; a later one, such as the 30th in the
            // last row, leaves it unset.
            EXPECT_EQ(f.status.has_value(), c.pages_before == 0) << c.what;
            EXPECT_EQ(jump.pages, c.pages_before + 1) << c.what;
        } else {
            ASSERT_TRUE(std::holds_alternative<JumpStop>(step)) << c.what;
            // A "stop" row passes with no status or an empty one, so a silent end is told apart
            // from the not-found text.
            EXPECT_EQ(std::get<JumpStop>(step).status.value_or(""), e == "stop" ? "" : kNotFound) << c.what;
        }
    }
}

TEST(HistoryJump, WaitBudgetSpansTheWholeJump) {
    JumpState jump{.message_id = 5};
    const JumpHistoryState busy{.exists = true, .loaded = true, .loading = true};
    for (int i = 0; i < kMaxJumpWaits; ++i)
        ASSERT_TRUE(std::holds_alternative<JumpWait>(decide_jump_step(busy, jump, 1))) << i;
    // The waits are counted in the JumpState, so the state stays busy but the call after
    // kMaxJumpWaits ends the jump instead of polling forever.
    const auto last = decide_jump_step(busy, jump, 1);
    ASSERT_TRUE(std::holds_alternative<JumpStop>(last));
    EXPECT_FALSE(std::get<JumpStop>(last).status);
}

TEST(HistoryJump, PageKeepsOnlyOlderUnheldMessagesInReplyOrder) {
    auto msg = [](std::int64_t id) {
        Message m;
        m.id = id;
        return m;
    };
    const std::vector<Message> loaded{msg(40), msg(50), msg(60)};
    // Ids 40 and 50 are already held. Id 45 is not, yet it is dropped too because it is not older
    // than 40.
    const auto kept = jump_page_messages(loaded, 40, {msg(10), msg(20), msg(40), msg(45), msg(50), msg(30)});
    std::vector<std::int64_t> ids;
    for (const auto& m : kept) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{10, 20, 30}));
    EXPECT_TRUE(jump_page_messages(loaded, 40, {msg(40), msg(60)}).empty());
}

}  // namespace
}  // namespace tamvex
