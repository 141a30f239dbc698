/*
 * Covers the small list helpers: removals that edit a vector in place, collectors that build a new
 * list from records, and the labels and sort keys shown with them. Inputs mix matching records
 * with duplicates, blanks and values of the wrong type, since much of the behaviour lies in what
 * gets skipped. Expected results are mostly compared whole, which fixes order as well as
 * membership. The name key tests also hold two ways of computing a key to the same result.
 */
#include "lists/collectors.h"
#include "lists/name_key.h"
#include "lists/removals.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tamvex {
namespace {

using namespace std::chrono_literals;

TEST(ListRemovals, TypingEntries) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    std::vector<TypingEntry> list = {
        {"1", "a", t0}, {"2", "b", t0 + 1ns}, {"1", "a", t0 + 5s}, {"3", "c", t0 - 1s}};
    // The limit itself is dropped: entries at t0 and t0 - 1s go, while t0 + 1ns and t0 + 5s stay
    // in their order, which puts "2" first.
    prune_before_stamp(list, t0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].tid, "2");
    // A second "typing" of a user leaves exactly one entry, the later one.
    remove_entry_by_id(list, "1");
    list.push_back({"1", "a", t0 + 6s});
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const TypingEntry& e) { return e.tid == "1"; }), 1);
}

TEST(ListRemovals, RecordsByKeyKeepOrder) {
    std::vector<Json> invites = {Json::parse(R"({"code":"x"})"), Json::parse(R"({"code":"y"})"), Json("x"),
                                 Json::parse(R"({"code":1})"), Json::parse(R"({"code":"x","uses":2})")};
    // Both records with code "x" go. The plain string and the record with a numeric code cannot
    // match and must be passed over without an error.
    remove_invite_by_code(invites, "x");
    EXPECT_EQ(Json(invites).dump(), R"([{"code":"y"},"x",{"code":1}])");

    std::vector<std::int64_t> roles = {5, 1, 7, 5, 9};
    // Duplicates survive: filtering 5, 1, 7, 5, 9 by {5, 9} leaves 5, 5, 9.
    retain_in_set(roles, {5, 9});
    EXPECT_EQ(roles, (std::vector<std::int64_t>{5, 5, 9}));
    // An empty set means that nothing is retained, not that the filter is off.
    retain_in_set(roles, {});
    EXPECT_TRUE(roles.empty());

    std::vector<std::int64_t> selected = {3, 4, 3};
    remove_selected_id(selected, 3);
    EXPECT_EQ(selected, (std::vector<std::int64_t>{4}));

    std::vector<Channel> channels = {{.id = 1}, {.id = 2}, {.id = 1}, {.id = 3}};
    remove_channel_by_id(channels, 1);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[1].id, 3);
}

TEST(ListCollectors, JsonStringsAndAttachments) {
    // Integers become text, but 2.0, true and null are skipped. So is 18446744073709551615, which
    // does not fit a signed 64-bit integer.
    EXPECT_EQ(collect_json_strings(Json::parse(R"([1,"a",2.0,true,-3,18446744073709551615,null])")),
              (std::vector<std::string>{"1", "a", "-3"}));
    EXPECT_TRUE(collect_json_strings(Json::parse(R"({"a":1})")).empty());

    // Extensions match in lower case only, so "PNG" is left out, while a sticker counts as a
    // picture whatever its extension.
    const MessageAttachment png{.ext = "png"}, caps{.ext = "PNG"}, sticker{.ext = "bin", .sticker = true},
        doc{.ext = "pdf"}, webp{.ext = "webp"};
    const std::vector<const MessageAttachment*> all = {&png, &caps, &sticker, &doc, &webp};
    // The result holds the same pointers that went in, so the attachments must outlive it.
    EXPECT_EQ(filter_picture_attachments(all),
              (std::vector<const MessageAttachment*>{&png, &sticker, &webp}));
}

TEST(ListCollectors, PeopleAndRoles) {
    const std::vector<UserBrief> friends = {
        {"1", "a", "", "", ""}, {"2", "b", "", "", ""}, {"", "c", "", "", ""}};
    const std::vector<Member> members = {{.tid = "2"}};
    // Friend "2" is already a member and drops out. The friend with an empty id is still listed
    // here, unlike in the do-not-disturb candidates below.
    const auto invitable = filter_invitable_friends(friends, members);
    ASSERT_EQ(invitable.size(), 2u);
    EXPECT_EQ(invitable[0].tid, "1");
    const std::vector<std::string> bypass = {"1"};
    const auto dnd = filter_dnd_candidates(friends, bypass);
    ASSERT_EQ(dnd.size(), 1u);
    EXPECT_EQ(dnd[0].tid, "2");

    Server s;
    s.id = 1;
    s.owner = "me";
    // Boris has a display name of spaces only, so his login is expected in its place further down.
    s.members = {{.tid = "me", .login = "me"},
                 {.tid = "a", .login = "anna", .display = "Анна", .roles = {7}},
                 {.tid = "b", .login = "boris", .display = "  ", .roles = {3}},
                 {.tid = "c", .login = "carl", .display = "Карл"}};
    s.roles = {{.id = 7, .name = "Мод", .icon = "🛡"}, {.id = 3, .name = "Гость", .icon = " "}};

    // The unknown id "zz" is skipped, and the results follow the order of the requested ids. Each
    // carries the full role list after the addition, not just the new role.
    const auto adds = collect_filtered_members(std::vector<std::string>{"a", "zz", "b"}, s, 7);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0], (RoleAddition{"a", "Анна", {7}}));  // already had it: unchanged
    EXPECT_EQ(adds[1], (RoleAddition{"b", "boris", {3, 7}}));

    const auto missing = collect_missing_roles(s.roles, s.members[3]);
    // The icon goes before the role's name unless it is blank, as with the second role.
    EXPECT_EQ(missing, (std::vector<RoleChoice>{{7, "🛡 Мод"}, {3, "Гость"}}));
    EXPECT_TRUE(collect_missing_roles(s.roles, Member{.roles = {3, 7}}).empty());

    // The query is trimmed and compared without regard to case, so "  КА " finds "Карл" by display
    // name; the login "carl" is in Latin letters and could not match.
    const auto candidates = collect_role_candidates(s, 7, "  КА ", "me");
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].tid, "c");
}

TEST(ListCollectors, ReportLinesAndLayout) {
    std::vector<std::string> lines;
    // A \r is removed only when a \n follows it, so the "x\r" of the next call keeps its own.
    // Blank lines are dropped, other trailing spaces stay, and lines are added after those already
    // in the vector.
    collect_report_lines("a\r\n  \n\nb \nlast", lines);
    collect_report_lines("x\r", lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b ", "last", "x\r"}));

    const std::vector<std::int64_t> ids = {4, 2};
    // Without a parent the key is still written, as null, so an entry always states where its
    // channel belongs.
    EXPECT_EQ(Json(layout_channel_entries(ids, std::nullopt)).dump(),
              R"([{"id":4,"parent_id":null},{"id":2,"parent_id":null}])");
    EXPECT_EQ(Json(layout_channel_entries(ids, 9)).dump(),
              R"([{"id":4,"parent_id":9},{"id":2,"parent_id":9}])");
}

TEST(ListLabels, PresenceAndNameKeys) {
    // Matching is case-sensitive, and an unknown or empty status falls back to the online label.
    EXPECT_EQ(presence_label("Idle"), "В сети");
    EXPECT_EQ(presence_label("idle"), "Неактивен");
    EXPECT_EQ(presence_label("invisible"), "Не в сети");
    EXPECT_EQ(presence_label("dnd"), "Не беспокоить");
    EXPECT_EQ(presence_label(""), "В сети");

    EXPECT_EQ(name_sort_key("Ёжик"), name_sort_key("ежик"));
    // Listed in the expected order: punctuation, digits, Cyrillic, Latin, then other scripts.
    // "Émile" sorts among the Latin names by its base letter, after "anna".
    const std::vector<std::string> sorted = {"!bang", "9lives", "Борис", "anna", "Émile", "日本"};
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i)
        EXPECT_LT(name_sort_key(sorted[i]), name_sort_key(sorted[i + 1]))
            << sorted[i] << " < " << sorted[i + 1];
    EXPECT_LT(name_sort_key("ab"), name_sort_key("abc"));
}

// Names of ASCII and basic Cyrillic letters are lowered in place; a name with any other character
// goes through the full mapping. Both give the same key: a name's key is its key with a letter of
// another script after it, less that letter.
TEST(ListLabels, NameKeysOfCommonLettersAreTheFullMappingsKeys) {
    // Both ranges are spelled out because they lower by different distances: U+0400 to U+040F by
    // 0x50, U+0410 to U+042F by 0x20.
    const std::string cyr_upper = "ЀЁЂЃЄЅІЇЈЉЊЋЌЍЎЏАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
    const std::string cyr_lower = "ѐёђѓєѕіїјљњћќѝўџабвгдежзийклмнопрстуфхцчшщъыьэюя";
    const struct {
        std::string upper, lower;
    } pairs[] = {
        {cyr_upper, cyr_lower},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"},
        {"Участник 42_[x]~", "участник 42_[x]~"},
        {"Émile Σ", "émile σ"},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(name_sort_key(p.upper), name_sort_key(p.lower)) << p.upper;
        for (const std::string& name : {p.upper, p.lower}) {
            // The added "Ω" forces the full mapping for the whole name. It contributes one entry
            // at the end, which is popped before comparing.
            NameKey full = name_sort_key(name + "Ω");
            ASSERT_FALSE(full.empty());
            full.pop_back();
            EXPECT_EQ(full, name_sort_key(name)) << name;
        }
    }
    // A broken byte and a NUL read as they always did.
    const std::string cut = std::string("a") + char(0xFF) + "b";
    // 0xFF can never occur in UTF-8, so it becomes one replacement character and the letters on
    // both sides keep their own entries.
    NameKey broken = name_sort_key(cut);
    ASSERT_EQ(broken.size(), 3u);
    EXPECT_EQ(broken[1].second, U'\xFFFD');
    // The length is given explicitly because a view made from the literal alone would end at the
    // NUL.
    EXPECT_EQ(name_sort_key(std::string_view("a\0b", 3)).size(), 3u);
}

}  // namespace
}  // namespace tamvex
