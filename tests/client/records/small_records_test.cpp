/*
 * Checks four unrelated helpers: the strict hotkey reader, the filter for a page of older
 * messages, the builder of animation frame times, and the reader of a voice channel's member list.
 * Each test builds its own input, and none depends on another having run.
 */
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "client/records/record_json.h"
#include "records/hotkey.h"
#include "records/frame_timeline.h"
#include "records/older_page.h"
#include "records/voice_member.h"

namespace tamvex {
namespace {

TEST(Hotkey, Reads) {
    EXPECT_EQ(hotkey_from_json(J(R"({"vk": 119, "modifiers": 2, "name": "F8"})")).value(),
              (Hotkey{119, 2, "F8"}));
    // Keys may come in any order and an unknown key is skipped; the list form below has fixed
    // positions: vk, modifiers, name.
    EXPECT_EQ(hotkey_from_json(J(R"({"name": "F8", "x": [1], "modifiers": 2, "vk": 119})")).value(),
              (Hotkey{119, 2, "F8"}));
    EXPECT_EQ(hotkey_from_json(J(R"([119, 2, "F8"])")).value(), (Hotkey{119, 2, "F8"}));
    // The largest unsigned 32-bit value must survive unchanged; one more is refused in the next
    // test.
    EXPECT_EQ(hotkey_from_json(J(R"({"vk": 4294967295, "modifiers": 0, "name": ""})")).value().vk,
              4294967295u);
}

TEST(Hotkey, StrictFailures) {
    // There are no defaults or conversions here: each of the three fields must be present and of
    // its exact kind. Even 119.0 is refused for vk, and a list must have exactly three entries.
    for (const char* bad : {
             R"({"vk": 119, "modifiers": 2})",
             R"({"modifiers": 2, "name": "F8"})",
             R"({"vk": 119.0, "modifiers": 2, "name": "F8"})",
             R"({"vk": -1, "modifiers": 2, "name": "F8"})",
             R"({"vk": 4294967296, "modifiers": 2, "name": "F8"})",
             R"({"vk": "119", "modifiers": 2, "name": "F8"})",
             R"({"vk": null, "modifiers": 2, "name": "F8"})",
             R"({"vk": 119, "modifiers": 2, "name": null})",
             R"({"vk": 119, "modifiers": 2, "name": 5})",
             R"([119, 2])",
             R"([119, 2, "F8", 1])",
             "null",
             R"("F8")",
         })
        EXPECT_FALSE(hotkey_from_json(J(bad))) << bad;
    // A refusal carries a message, and for a list of the wrong length it names the expected count.
    auto short_arr = hotkey_from_json(J("[119, 2]"));
    EXPECT_NE(short_arr.error().message.find("struct Hotkey with 3 elements"), std::string::npos);
}

// Reduces messages to their ids in the order given, so a comparison also catches reordering.
std::vector<std::int64_t> ids_of(const std::vector<Message>& ms) {
    std::vector<std::int64_t> out;
    for (const auto& m : ms) out.push_back(m.id);
    return out;
}

TEST(ListFilters, OlderPage) {
    std::vector<Message> page(5);
    const std::int64_t ids[] = {3, 9, 10, 4, 11};
    for (int i = 0; i < 5; ++i) page[i].id = ids[i];
    // Known ids and ids not below the bound are left out: 4 is in the set, 10 equals the bound and
    // 11 is above it, which leaves 3 and 9.
    EXPECT_EQ(ids_of(filter_older_page(page, std::unordered_set<std::int64_t>{4}, 10)),
              (std::vector<std::int64_t>{3, 9}));
    // The filter takes an ordered set as well as a hashed one, and keeps the page's order without
    // sorting it.
    EXPECT_EQ(ids_of(filter_older_page(page, std::set<std::int64_t>{}, 100)),
              (std::vector<std::int64_t>{3, 9, 10, 4, 11}));
    EXPECT_TRUE(filter_older_page({}, std::set<std::int64_t>{1}, 10).empty());
}

TEST(FrameTimeline, DelaysAndImages) {
    // A delay is a numerator over a denominator in milliseconds, cut to a whole number and raised
    // to at least 20: 100/3 gives 33 and 10/1 gives 20. A zero denominator must not divide; 1000/0
    // gives 1000, as if it were 1.
    const std::pair<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> delays[] = {
        {{0, 0}, 20}, {{10, 1}, 20}, {{20, 1}, 20}, {{21, 1}, 21}, {{100, 3}, 33}, {{1000, 0}, 1000},
    };
    for (const auto& [d, want] : delays) EXPECT_EQ(frame_delay_ms(d.first, d.second), want);

    QImage shared(2, 1, QImage::Format_RGBA8888);
    shared.fill(Qt::red);
    shared.setDevicePixelRatio(2.0);
    std::vector<DecodedFrame> frames = {
        {shared, 10, 1}, {shared, 50, 1}, {QImage(3, 3, QImage::Format_RGBA8888), 100, 1}};
    std::uint64_t total = 0;
    FrameTimeline tl;
    auto images = build_frame_timeline(std::move(frames), total, tl);
    // The timeline holds the time at which each frame ends. Delays of 10, 50 and 100 become 20, 50
    // and 100 after the minimum, so the ends are 20, 70 and 170.
    EXPECT_EQ(tl, (FrameTimeline{20, 70, 170}));
    EXPECT_EQ(total, 170u);
    ASSERT_EQ(images.size(), 3u);
    // The first two frames came in as one shared image; different keys show that each result has
    // its own pixels.
    EXPECT_NE(images[0].cacheKey(), images[1].cacheKey());
    EXPECT_NE(images[0].cacheKey(), shared.cacheKey());
    EXPECT_EQ(images[0].pixelColor(1, 0), QColor(Qt::red));
    // The source had a ratio of 2.0; the results are reset to 1.0.
    EXPECT_EQ(images[1].devicePixelRatio(), 1.0);
    EXPECT_EQ(images[2].width(), 3);

    // the running total carries on across calls
    std::vector<DecodedFrame> more(1);
    // A delay of 5 is raised to 20, and total still holds 170, so the new frame ends at 190.
    more[0].delay_num = 5;
    build_frame_timeline(std::move(more), total, tl);
    EXPECT_EQ(tl.back(), 190u);
}

// A voice channel's list is read only up to its first 64 items; items past them never stand in for
// rejected ones.
TEST(VoiceMembers, ReadsAtMostTheFirst64) {
    // stream_id is i + 1 so that the first member does not get 0, which the reader refuses.
    auto member = [](int i) { return Json{{"tid", std::to_string(i)}, {"login", "u"}, {"stream_id", i + 1}}; };
    Json many = Json::array();
    for (int i = 0; i < 100; ++i) many.push_back(member(i));
    const auto all = collect_voice_members(many);
    ASSERT_EQ(all.size(), 64u);
    EXPECT_EQ(all.front().user.tid, "0");
    EXPECT_EQ(all.back().user.tid, "63");
    // Refusing item 3 leaves 63 members and the last is still number 63: item 64 does not move up
    // into the gap.
    many[3]["stream_id"] = 0;
    const auto some = collect_voice_members(many);
    ASSERT_EQ(some.size(), 63u);
    EXPECT_EQ(some.back().user.tid, "63");
    EXPECT_TRUE(collect_voice_members(Json::object()).empty());

    struct Case {
        Json stream_id;
        std::optional<std::uint32_t> want;
    };
    // A stream id must be a whole JSON number from 1 to 4294967295; no value in want means the
    // member is refused.
    const Case cases[] = {{1, 1u}, {4294967295ull, 4294967295u}, {0, std::nullopt}, {-1, std::nullopt},
                          {1.5, std::nullopt}, {4294967296ull, std::nullopt}, {"5", std::nullopt},
                          {nullptr, std::nullopt}};
    for (const auto& c : cases) {
        Json item = member(1);
        item["stream_id"] = c.stream_id;
        const auto got = read_voice_member(item);
        EXPECT_EQ(got ? std::optional(got->stream_id) : std::nullopt, c.want) << c.stream_id.dump();
    }
    Json muted = member(1);
    // A number here leaves the member unmuted but does not refuse it.
    muted["muted"] = 1;
    EXPECT_FALSE(read_voice_member(muted)->muted) << "only a boolean mutes";
    muted["muted"] = true;
    EXPECT_TRUE(read_voice_member(muted)->muted);
}

}  // namespace
}  // namespace tamvex
