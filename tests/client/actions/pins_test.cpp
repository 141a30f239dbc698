/*
 * Checks the order of the pinned list and the pin time taken from a server reply, with the local
 * clock as the fallback.
 */
#include "actions/pins.h"

#include <gtest/gtest.h>

#include <limits>

namespace tamvex {
namespace {

using Json = nlohmann::ordered_json;

TEST(Pins, NewestFirstTiesKeepServerOrderUnpinnedLast) {
    auto pinned = [](std::int64_t id, std::optional<std::int64_t> at) {
        Message m;
        m.id = id;
        m.pinned_at = at;
        return m;
    };
    // Messages 2 and 4 share the time 100 and have to keep their relative order, which a sort that
    // is not stable could swap.
    std::vector<Message> list{pinned(1, std::nullopt), pinned(2, 100), pinned(3, 300), pinned(4, 100),
                              pinned(5, 200)};
    sort_pinned_messages(list);
    std::vector<std::int64_t> ids;
    for (const auto& m : list) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 5, 2, 4, 1}));
}

TEST(Pins, PinnedAtFromTheReply) {
    const std::int64_t now = 1'700'000'000'000;
    struct Case {
        const char* reply;
        bool on;
        std::optional<std::int64_t> expect;
    };
    // Only an integer that fits a signed 64-bit value is taken, negative ones included.
    // 9223372036854775808 is one past that range, so the local time is used. Unpinning gives no
    // time, whatever the reply holds.
    const Case cases[] = {
        {R"({"pinned_at":1650000000000})", true, 1'650'000'000'000},
        {R"({"pinned_at":-5})", true, -5},
        {R"({})", true, now},
        {R"({"pinned_at":null})", true, now},
        {R"({"pinned_at":1.5})", true, now},
        {R"({"pinned_at":"123"})", true, now},
        {R"({"pinned_at":9223372036854775808})", true, now},
        {R"([1])", true, now},
        {R"({"pinned_at":1650000000000})", false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pinned_at_after_reply(Json::parse(c.reply), c.on, now), c.expect) << c.reply;
    // The local clock is raised to 0 when negative, unlike the -5 from the server, which is kept.
    EXPECT_EQ(pinned_at_after_reply(Json::object(), true, -20), 0);  // a clock before the epoch
}

}  // namespace
}  // namespace tamvex
