/*
 * Checks what a member may do on a server: effective permission bits, rank, role order, and the
 * rights to assign roles, kick and manage messages that follow from them. Nearly all of it runs on
 * one fixture server, whose members each stand for one case, such as a duplicate entry or an
 * unknown role id. Tests that need another situation edit their own copy. The last tests cover
 * display names, image extensions, avatar addresses and the permission table.
 */
#include <gtest/gtest.h>

#include <limits>

#include "records/permissions.h"

namespace tamvex {
namespace {

// The owner's rank is the highest integer and an admin's is one less, so both stand far above the
// fixture's role positions.
constexpr std::int64_t kOwner = std::numeric_limits<std::int64_t>::max();

// Built anew for each caller, so edits do not carry over between tests. Roles 9 and 3 share
// position 5 to force a tie, "low" lists role 4 twice along with an id that does not exist, and
// "dup" has two entries of which the first must win. The server's own role word is empty, so that
// it grants nothing until a test sets it.
Server fixture() {
    auto s = server_from_json(Json::parse(R"({
        "id": 1, "owner": "own", "role": "",
        "roles": [
            {"id": 9, "position": 5, "perms": 8, "color": "  "},
            {"id": 3, "position": 5, "perms": 16, "color": "#00ff00"},
            {"id": 7, "position": 7, "perms": 32, "color": " #ff0000 "},
            {"id": 4, "position": -2, "perms": 0},
            {"id": 11, "position": 1, "perms": 1}
        ],
        "members": [
            {"tid": "own", "role": "member"},
            {"tid": "adm", "role": "admin"},
            {"tid": "plain", "role": "member"},
            {"tid": "mod", "roles": [9, 3]},
            {"tid": "mod2", "roles": [3]},
            {"tid": "low", "roles": [4, 4, 99]},
            {"tid": "adm2", "roles": [11]},
            {"tid": "Owner", "role": "Owner"},
            {"tid": "dup", "role": "admin"},
            {"tid": "dup", "role": "owner"}
        ]})"));
    return *s;
}

TEST(MemberPermissions, Table) {
    const Server s = fixture();
    struct Case {
        const char* user;
        std::uint64_t bits;
        std::int64_t rank;
    };
    // An unknown user gets no bits and rank -1. A known one starts from the base set, 0x180, and
    // adds the bits of each role: "mod" gets 8 from role 9 and 16 from role 3. Rank is the highest
    // position held, but not below 0, so "low" with position -2 ranks 0. The administrator bit
    // grants all permissions without raising the rank, hence 1 for "adm2".
    const Case cases[] = {
        {"", 0, -1},
        {"nobody", 0, -1},
        {"own", Permissions::ALL, kOwner},  // the server's owner, whatever the role word
        {"adm", Permissions::ALL, kOwner - 1},
        {"plain", 0x180, 0},
        {"mod", 0x180 | 8 | 16, 5},
        {"low", 0x180, 0},
        {"adm2", Permissions::ALL, 1},  // a role with the administrator bit grants all
        {"Owner", 0x180, 0},            // role words are case-sensitive
        {"dup", Permissions::ALL, kOwner - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(member_permissions(s, c.user, "me").bits, c.bits) << c.user;
        EXPECT_EQ(member_rank(s, c.user, "me"), c.rank) << c.user;
    }
    // From the member's own record, without a look-up: the same rank (the second "dup" has its own).
    for (const Member& m : s.members)
        if (m.tid.view() != "dup") {
            EXPECT_EQ(member_rank(s, m, "me"), member_rank(s, m.tid.view(), "me")) << m.tid.view();
        }
    // Asked by record, the second "dup" ranks by its own word, "owner"; a look-up by id would find
    // the first, an admin.
    EXPECT_EQ(member_rank(s, s.members.back(), "me"), kOwner);
    EXPECT_EQ(member_role(s, "nobody", "me"), std::nullopt);
    // "mod" has no role word in the JSON and reads as a plain member.
    EXPECT_EQ(member_role(s, "mod", "me"), "member");
}

TEST(MemberPermissions, BaseSet) {
    Server s = fixture();
    // 0x201 includes bit 1, which grants everything. 0x200 alone lies outside the known
    // permissions and is masked away, leaving 0.
    s.base_perms = 0x201;
    EXPECT_EQ(member_permissions(s, "plain", "me").bits, Permissions::ALL);
    s.base_perms = 0x200;
    EXPECT_EQ(member_permissions(s, "plain", "me").bits, 0u);
    s.base_perms = 0;
    EXPECT_EQ(member_permissions(s, "mod2", "me").bits, 16u);
}

TEST(MemberPermissions, SignedInUserMissingFromMembers) {
    Server s = fixture();
    // The server's role word belongs to the signed-in user and fills in when that user has no
    // member entry. It is used only if the id asked about equals the last argument, as the final
    // check of this test shows.
    s.role = "admin";
    EXPECT_EQ(member_role(s, "me", "me"), "admin");
    EXPECT_EQ(member_permissions(s, "me", "me").bits, Permissions::ALL);
    EXPECT_EQ(member_rank(s, "me", "me"), kOwner - 1);
    s.role = "member";
    EXPECT_EQ(member_rank(s, "me", "me"), 0);
    EXPECT_EQ(member_role(s, "me", "other"), std::nullopt);
}

TEST(RoleOrder, PositionThenId) {
    const Server s = fixture();
    std::vector<std::int64_t> ids;
    for (const Role* r : roles_by_position(s)) ids.push_back(r->id);
    // Highest position first; on a tie the lower id leads, so 3 comes before 9.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{7, 3, 9, 11, 4}));
    ids.clear();
    for (const Role* r : member_roles_by_position(s, "low")) ids.push_back(r->id);
    // The repeated role appears once and the unknown id 99 not at all.
    EXPECT_EQ(ids, std::vector<std::int64_t>{4});
    EXPECT_TRUE(member_roles_by_position(s, "nobody").empty());
    // id 3 comes before id 9; id 9's colour is blank
    EXPECT_EQ(top_role_color(s, "mod"), "#00ff00");
    EXPECT_EQ(top_role_color(s, "low"), std::nullopt);
    Server t = s;
    t.members.push_back(Member{.tid = "red", .roles = {3, 7}});
    // Role 7 outranks role 3 whatever order the member lists them in, and the colour comes back
    // with its blanks, untrimmed.
    EXPECT_EQ(top_role_color(t, "red"), " #ff0000 ");
}

// Large member lists are looked up through an index: every answer is a scan's, through edits in
// place, removals, growth and two lists asked by turns.
TEST(MemberLookup, LargeListsAnswerAsAScanWould) {
    Server a = fixture(), b = fixture();
    for (int i = 0; i < 200; ++i) a.members.push_back(Member{.tid = "a" + std::to_string(i), .roles = {7}});
    for (int i = 0; i < 100; ++i) b.members.push_back(Member{.tid = "b" + std::to_string(i)});
    // The plain scan is the reference. Results are compared as pointers, so for "dup" the look-up
    // must return the very first entry, not just an equal one.
    const auto scan = [](const Server& s, std::string_view tid) -> const Member* {
        for (const Member& m : s.members)
            if (m.tid == tid) return &m;
        return nullptr;
    };
    const std::string asked[] = {"own", "dup", "a0", "a10", "a199", "b5", "renamed", "late", "nobody", ""};
    const auto check = [&](const char* what) {
        // Each round asks one list and then the other, so an index built for the first must not
        // answer for the second.
        for (const Server* s : {&a, &b})
            for (const std::string& tid : asked) EXPECT_EQ(find_member(*s, tid), scan(*s, tid)) << what << " " << tid;
    };
    check("at first");
    // The fixture has ten members, so index 20 is "a10". The list keeps its size and storage here,
    // and an index that watched only those would miss the new name.
    a.members[20].tid = "renamed";  // was "a10"
    check("renamed in place");
    // Removes "low" and moves all later members down by one, so remembered positions would be one
    // too high.
    a.members.erase(a.members.begin() + 5);
    check("one removed");
    // Adding a member may move the whole list to new storage, which makes old pointers invalid.
    a.members.push_back(Member{.tid = "late"});
    check("grown");
    EXPECT_EQ(top_role_color(a, "a150"), " #ff0000 ");
    EXPECT_EQ(member_rank(a, "a150", "own"), 7);
}

TEST(RoleRights, AssignAndKick) {
    Server s = fixture();
    // mod holds MANAGE_ROLES (rank 5) and KICK_MEMBERS; mod2 ranks 5 too
    EXPECT_TRUE(can_assign_roles(s, "mod", "mod"));
    EXPECT_TRUE(can_assign_roles(s, "mod", "plain"));
    EXPECT_FALSE(can_assign_roles(s, "mod", "mod2"));  // equal ranks are refused
    EXPECT_FALSE(can_assign_roles(s, "mod", "nobody"));
    EXPECT_FALSE(can_assign_roles(s, "plain", "low"));
    EXPECT_TRUE(can_kick_member(s, "mod", "plain"));
    EXPECT_FALSE(can_kick_member(s, "mod", "mod2"));
    EXPECT_FALSE(can_kick_member(s, "mod", "mod"));
    // An admin holds every permission, but the owner's rank is higher, and both conditions must be
    // met.
    EXPECT_FALSE(can_kick_member(s, "adm", "own"));
    EXPECT_FALSE(can_kick_member(s, "mod", "nobody"));
    EXPECT_TRUE(can_kick_member(s, "own", "dup"));  // the first entry counts: "admin", not "owner"
    EXPECT_TRUE(can_kick_member(s, "own", "adm"));
    // The role word "owner" gives "sub" the same top rank as the real owner, and equal ranks
    // cannot kick each other.
    s.members.push_back(Member{.tid = "sub", .role = "owner"});
    EXPECT_FALSE(can_kick_member(s, "own", "sub"));
}

TEST(RoleRights, AssignableRolesAndModeration) {
    Server s = fixture();
    std::vector<std::int64_t> ids;
    for (const Role* r : assignable_roles(s, "mod")) ids.push_back(r->id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{11, 4}));  // positions below 5 only
    EXPECT_EQ(assignable_roles(s, "own").size(), 5u);
    EXPECT_TRUE(assignable_roles(s, "plain").empty());
    EXPECT_TRUE(assignable_roles(s, "").empty());
    // The server's role word counts here even though "plain" has a member entry that says
    // "member"; the same user had no assignable roles two checks earlier.
    s.role = "owner";
    EXPECT_EQ(assignable_roles(s, "plain").size(), 5u);

    Server t = fixture();
    EXPECT_TRUE(can_manage_messages(t, "own"));
    EXPECT_TRUE(can_manage_messages(t, "adm"));
    // The roles of "mod" bring bits 8 and 16 only; role 7, given to "msg" below, brings 32, which
    // is what this right needs.
    EXPECT_FALSE(can_manage_messages(t, "mod"));
    t.members.push_back(Member{.tid = "msg", .roles = {7}});
    EXPECT_TRUE(can_manage_messages(t, "msg"));
    t.role = "admin";
    EXPECT_TRUE(can_manage_messages(t, "plain"));
}

TEST(SmallDerivations, NamesAndImages) {
    // A display name made of blanks alone gives way to the login, and the wide space U+3000 counts
    // as blank. A name with other characters keeps its leading space.
    EXPECT_EQ(display_name_or_login(UserBrief{.login = "bob", .display = "   "}), "bob");
    EXPECT_EQ(display_name_or_login(UserBrief{.login = "bob", .display = "\u3000"}), "bob");
    EXPECT_EQ(display_name_or_login(UserBrief{.login = "bob", .display = " Боб"}), " Боб");
    for (const char* ext : {"png", "jpg", "gif", "bmp", "jpeg", "webp"})
        EXPECT_TRUE(is_image_ext(MessageAttachment{.ext = ext})) << ext;
    // The match is exact and in lower case, which fits the lowercased extensions that the
    // attachment reader stores.
    for (const char* ext : {"PNG", "svg", "", "tiff", "jpg "})
        EXPECT_FALSE(is_image_ext(MessageAttachment{.ext = ext})) << ext;
}

TEST(AvatarUrl, Table) {
    const std::string b = "https://srv.example";
    const std::string def = b + "/api/avatars/default.jpg";
    // Blanks around the value and slashes in front go first, then one "api/avatars/" and one
    // "avatars/", in that order. So "//api/avatars/avatars/a.png" shrinks to "a.png", while
    // "avatars/api/avatars/a.png" loses only its first part. Schemes are matched in lower case, so
    // "HTTPS:" is taken as a file name. For plain http the whole host must be a local one, with an
    // optional port; a longer host name, a user part or a backslash leads to the default picture.
    const std::pair<const char*, std::string> cases[] = {
        {"", def},
        {"  \t", def},
        {"a.png", b + "/api/avatars/a.png"},
        {" ///a.png ", b + "/api/avatars/a.png"},
        {"api/avatars/a.png", b + "/api/avatars/a.png"},
        {"avatars/a.png", b + "/api/avatars/a.png"},
        {"//api/avatars/avatars/a.png", b + "/api/avatars/a.png"},
        {"avatars/api/avatars/a.png", b + "/api/avatars/api/avatars/a.png"},
        {"https://cdn.example/a.png", "https://cdn.example/a.png"},
        {" https://cdn.example/a.png ", "https://cdn.example/a.png"},
        {"HTTPS://cdn.example/a.png", b + "/api/avatars/HTTPS://cdn.example/a.png"},
        // plain http only to this machine; any other host falls back to the default avatar
        {"http://evil.example/a.png", def},
        {"http://127.0.0.1:8080/a.png", "http://127.0.0.1:8080/a.png"},
        {"http://localhost/a.png", "http://localhost/a.png"},
        {"http://[::1]:9000/a.png", "http://[::1]:9000/a.png"},
        {"http://127.0.0.1@evil.example/a.png", def},
        {"http://localhost.evil.example/a.png", def},
        {"http://127.0.0.1.evil.example/a.png", def},
        {"http://[::1].evil.example/", def},
        {"http://127.0.0.1\\@evil.example/", def},
        {"http://user@localhost/a.png", def},
    };
    for (const auto& [stored, want] : cases) EXPECT_EQ(avatar_url(b, stored), want) << stored;
}

TEST(PermissionTable, NineBitsInOrder) {
    std::uint64_t all = 0, expect_bit = 1;
    // Entry i must hold bit 1 << i, so the nine entries run from 1 to 256 and together give 511. A
    // missing, repeated or swapped entry fails at its place.
    for (const auto& def : PERMISSION_TABLE) {
        EXPECT_EQ(def.bit, expect_bit);
        expect_bit <<= 1;
        all |= def.bit;
    }
    EXPECT_EQ(all, Permissions::ALL);
    EXPECT_EQ(PERMISSION_TABLE[0].name, "Администратор");
    EXPECT_EQ(PERMISSION_TABLE[8].description, "Закреплять и откреплять сообщения в каналах");
}

}  // namespace
}  // namespace tamvex
