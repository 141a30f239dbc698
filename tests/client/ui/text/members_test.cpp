/*
 * Covers the member list and its prompts: searching members, building role menu entries, and
 * limiting the length of typed text. The validators are callable values made once and then run on
 * the whole text at each edit, with a limit that is either fixed or read from a shared cell.
 * Lengths can be counted in characters or in UTF-16 units, and the emoji cases keep the two apart.
 */
#include <gtest/gtest.h>

#include "ui/text/members.h"

namespace tamvex::ui {
namespace {

// Only the two names that the search looks at are set; the other fields keep their defaults.
Member member(std::string login, std::string display) {
    Member m;
    m.login = std::move(login);
    m.display = std::move(display);
    return m;
}

TEST(MemberSearch, Table) {
    struct Case {
        const char* query;
        Member m;
        bool want;
    };
    // Case is ignored for Cyrillic as well as Latin, and a hit in either the login or the display
    // name is enough. An empty query matches, so clearing the search brings members back.
    const Case cases[] = {
        {"", member("x", "y"), true},
        {"ab", member("Abba", "   "), true},  // blank display name: the login is the name
        {"ab", member("Abba", ""), true},
        {"ан", member("zed", "Анна"), true},
        {"zed", member("zed", "Анна"), true},  // the login matches as well
        {"bob", member("zed", "Анна"), false},
        {"анна", member("anna", "АННА"), true},
        {"ё", member("x", "Ёжик"), true},
        {"a b", member("x", "A B"), true},
        {"ab", member("xy", "zw"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(member_matches_query(c.query, c.m), c.want) << c.query << " / " << c.m.login << " / " << c.m.display;
}

TEST(RoleEntries, ToggleAndAdd) {
    Role mod{.id = 1, .name = "Мод", .icon = "🛡"};
    Role blank_icon{.id = 2, .name = "Гость", .icon = "   "};
    Role plain{.id = 3, .name = "VIP"};
    const std::vector<const Role*> roles = {&mod, &blank_icon, &plain};
    // Held in another order than roles, since the entries must follow the order of roles and not
    // of this list.
    const std::vector<std::int64_t> held = {3, 1};
    // The last field is the opposite of the present state: false for a held role, true for one not
    // held. An icon made of spaces counts as none, so "Гость" gets no prefix.
    const std::vector<RoleMenuEntry> want = {
        {1, "check", "🛡 Мод", false},
        {2, "box", "Гость", true},
        {3, "check", "VIP", false},
    };
    EXPECT_EQ(role_toggle_entries(roles, held), want);
    EXPECT_TRUE(role_toggle_entries({}, held).empty());

    const std::vector<std::pair<std::int64_t, std::string>> addable = {{5, "Новичок"}, {6, ""}};
    const std::vector<RoleMenuEntry> add_want = {{5, "shield", "Новичок", true}, {6, "shield", "", true}};
    EXPECT_EQ(add_role_entries(addable), add_want);
}

TEST(TextLengthValidator, Table) {
    const std::string emoji = "😀";  // one code point, two UTF-16 units
    struct Case {
        const char* what;
        TextValidator v;
        std::string text;
        bool want;
    };
    // The limit is inclusive. 32 letters "я" are 64 bytes and still pass. For the emoji case 127 +
    // 2 = 129 UTF-16 units are refused at 128, while 127 + 1 = 128 characters are accepted.
    const Case cases[] = {
        {"32 characters", text_length_validator(kRoleNameMax), std::string(32, 'a'), true},
        {"a 33rd character", text_length_validator(kRoleNameMax), std::string(33, 'a'), false},
        {"Cyrillic counts characters, not bytes", text_length_validator(kRoleNameMax),
         [] { std::string s; for (int i = 0; i < 32; ++i) s += "я"; return s; }(), true},
        {"colour text", text_length_validator(kColourTextMax), "#d62839", true},
        {"colour text too long", text_length_validator(kColourTextMax), "#d628390", false},
        {"empty", text_length_validator(kColourTextMax), "", true},
        {"128 UTF-16 units", text_length_validator(kPasswordMaxUtf16, LengthUnit::Utf16), std::string(128, 'p'), true},
        {"128 characters with one emoji are 129 units",
         text_length_validator(kPasswordMaxUtf16, LengthUnit::Utf16), std::string(127, 'p') + emoji, false},
        {"the same as characters", text_length_validator(128), std::string(127, 'p') + emoji, true},
        {"4096", text_length_validator(kAccountActionMax), std::string(4096, 'x'), true},
        {"4097", text_length_validator(kAccountActionMax), std::string(4097, 'x'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v(c.text), c.want) << c.what;
}

// The owner changes the limit while the input lives: the prompt's opener sets it per prompt kind.
TEST(TextLengthValidator, SharedCellIsReadAtEveryEdit) {
    auto cell = std::make_shared<std::size_t>(kCustomStatusMax);
    const TextValidator v = text_length_validator(cell);
    // 40 lies between the two limits, 64 and 32, so its verdict must flip when the cell changes. A
    // validator that had copied the number would go on accepting it.
    const std::string s40(40, 'x');
    EXPECT_TRUE(v(std::string(64, 'x')));
    EXPECT_FALSE(v(std::string(65, 'x')));
    EXPECT_TRUE(v(s40));
    *cell = kFriendNameMax;
    EXPECT_FALSE(v(s40));
    EXPECT_TRUE(v(std::string(32, 'x')));
}

TEST(Utf16Length, Table) {
    // Characters up to U+FFFF take one unit whatever their byte length, and those above take a
    // surrogate pair.
    EXPECT_EQ(utf16_length(""), 0u);
    EXPECT_EQ(utf16_length("abc"), 3u);
    EXPECT_EQ(utf16_length("я€"), 2u);
    EXPECT_EQ(utf16_length("😀"), 2u);
    EXPECT_EQ(utf16_length("\xff"), 1u);  // a stray byte reads as one replacement character
}

}  // namespace
}  // namespace tamvex::ui
