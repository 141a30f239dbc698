/*
 * Pins down how video links are found in message text and how the addresses and labels built
 * around them read. The finder turns a text into a list of id, start second and shorts flag, in
 * order of appearance, and the table compares that list whole. The second test takes the same
 * triple the other way, into watch and thumbnail addresses, and also covers initials and the
 * Russian plural for a member count.
 */
#include "links/embed_links.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace tamvex::testing {
namespace {

// Eleven characters including both '_' and '-', so an id pattern that allows only letters and
// digits would fail throughout the table.
constexpr const char* kVideo = "Ab3_x-9QzK1";

// The video link finder against the forms links take.
TEST(VideoLinks, FinderTable) {
    struct Case {
        std::string text;
        std::vector<links::YoutubeLink> want;
    };
    const std::string id = kVideo;
    // Start times add up their units: 1h2m3s is 3600 + 120 + 3 = 3723, and in 1h30 the bare tail
    // counts as seconds, giving 3630. 99999999h would exceed 32 bits and stops at 4294967295,
    // while a twenty-digit number reads as 0. An id followed by "x" or "-" is no link at all, but
    // "." or "?" ends it properly.
    const std::vector<Case> cases = {
        {"https://www.youtube.com/watch?feature=share&v=" + id + "&t=1m30s", {{id, 90, false}}},
        {"https://youtube.com/watch?xv=" + id, {}},
        {"https://youtube.com/watch?q=привет&v=" + id, {{id, 0, false}}},
        {"https://youtube.com/watch?v=" + id + "#t=30", {{id, 30, false}}},
        {"https://youtu.be/" + id + "?t=1h2m3s", {{id, 3723, false}}},
        {"https://youtu.be/" + id + "?t=2m", {{id, 120, false}}},
        {"https://youtu.be/" + id + "?t=1h30", {{id, 3630, false}}},
        {"https://youtu.be/" + id + "?t=abc", {{id, 0, false}}},
        {"https://youtu.be/" + id + "?t=", {{id, 0, false}}},
        {"https://youtu.be/" + id + "?si=x&t=42", {{id, 42, false}}},
        {"https://youtu.be/" + id + "?time_continue=15", {{id, 15, false}}},
        {"https://youtu.be/" + id + "?t=12345678901234567890", {{id, 0, false}}},
        {"https://youtu.be/" + id + "?t=99999999h", {{id, 4294967295u, false}}},
        {"https://youtube.com/watch?t=42&v=" + id, {{id, 0, false}}},
        {"https://youtu.be/" + id + "x", {}},
        {"https://youtu.be/" + id + "-", {}},
        {"https://youtu.be/" + id + ".", {{id, 0, false}}},
        {"https://youtu.be/" + id + "?", {{id, 0, false}}},
        {"https://www.youtube.com/shorts/" + id + "?t=5", {{id, 5, true}}},
        {"https://www.youtube.com/embed/" + id, {{id, 0, false}}},
        {"https://www.youtube.com/live/" + id, {{id, 0, false}}},
        {"https://www.youtube.com/channel/" + id, {}},
        {"`https://youtu.be/" + id + "`", {}},
        {"https://youtu.be/" + id + " https://youtu.be/" + id + "?t=9", {{id, 0, false}}},
        {"<https://youtu.be/AAAAAAAAAAA><https://youtu.be/BBBBBBBBBBB>",
         {{"AAAAAAAAAAA", 0, false}, {"BBBBBBBBBBB", 0, false}}},
        {"youtu.be/AAAAAAAAAAA youtu.be/BBBBBBBBBBB youtu.be/CCCCCCCCCCC youtu.be/DDDDDDDDDDD",
         {{"AAAAAAAAAAA", 0, false}, {"BBBBBBBBBBB", 0, false}, {"CCCCCCCCCCC", 0, false}}},
        {"просто текст", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(links::find_youtube_links(c.text), c.want) << c.text;
}

TEST(VideoLinks, AddressesInitialsAndMemberWords) {
    // A start of zero is left out of the address, and a shorts address drops the start even when
    // it is 7.
    EXPECT_EQ(links::video_watch_address({kVideo, 90, false}), std::string("https://www.youtube.com/watch?v=") + kVideo + "&t=90s");
    EXPECT_EQ(links::video_watch_address({kVideo, 0, false}), std::string("https://www.youtube.com/watch?v=") + kVideo);
    EXPECT_EQ(links::video_watch_address({kVideo, 7, true}), std::string("https://www.youtube.com/shorts/") + kVideo);
    EXPECT_EQ(links::video_thumbnail_address(kVideo), std::string("https://i.ytimg.com/vi/") + kVideo + "/hqdefault.jpg");
    // One word gives its first two letters, several words give the first letter of the first two,
    // and a blank name gives "?". Upper-casing can lengthen the text: the single "ß" becomes "SS".
    const std::pair<const char*, const char*> names[] = {
        {"", "?"}, {"   ", "?"}, {"Сервер", "СЕ"}, {"я", "Я"}, {"новый мир сегодня", "НМ"}, {"ß", "SS"}};
    for (const auto& [name, want] : names) EXPECT_EQ(links::name_initials(name), want) << name;
    // The last two digits are looked at before the last one: 11, 12 and 111 take the form of 5,
    // while 21 and 22 follow 1 and 2. The sign is ignored, so -3 reads as 3. INT64_MIN has no
    // positive counterpart in 64 bits, so negating it would overflow; its last digit is 8.
    const std::pair<std::int64_t, const char*> counts[] = {{1, "участник"},    {2, "участника"},  {5, "участников"},
                                                           {11, "участников"}, {12, "участников"}, {21, "участник"},
                                                           {22, "участника"},  {111, "участников"}, {-3, "участника"},
                                                           {0, "участников"},  {INT64_MIN, "участников"}};
    for (const auto& [n, want] : counts) EXPECT_EQ(links::members_word(n), want) << n;
}

}  // namespace
}  // namespace tamvex::testing
