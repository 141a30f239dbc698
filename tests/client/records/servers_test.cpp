/*
 * Checks the readers that turn a parsed Json value into servers, members, state replies, direct
 * messages, profiles, GIFs and sticker packs. A reader gives an empty result when it refuses a
 * record, and a list reader then leaves that element out and keeps the rest. The tests pin which
 * wrong inputs refuse a record, which fall back to a default and which are converted, since this
 * differs from field to field. Inputs are written as JSON text and parsed by J().
 */
#include <gtest/gtest.h>

#include "client/records/record_json.h"
#include "records/profile.h"
#include "records/state.h"
#include "records/sticker.h"
#include "records/user.h"

namespace tamvex {
namespace {

TEST(Member, RoleIds) {
    // Null reads as no roles, while an object or a number in that place refuses the whole member,
    // as the last two checks show.
    EXPECT_TRUE(member_from_json(J(R"({"roles": null})"))->roles.empty());
    EXPECT_EQ(member_from_json(J(R"({"roles": [3, 1]})"))->roles, (std::vector<std::int64_t>{3, 1}));
    // a role id sent as text is dropped; the member and its other roles stand
    EXPECT_EQ(member_from_json(J(R"({"roles": [3, "1"]})"))->roles, (std::vector<std::int64_t>{3}));
    EXPECT_FALSE(member_from_json(J(R"({"roles": {}})")));
    EXPECT_FALSE(member_from_json(J(R"({"roles": 5})")));
}

TEST(Server, Fields) {
    auto s = server_from_json(J(R"({"owner": 42, "base_perms": null, "channels": null,
        "categories": [{"kind": "category"}], "my_perms": "6"})"));
    ASSERT_TRUE(s);
    // The owner is kept as text, so the number 42 becomes "42"; my_perms goes the other way, from
    // "6" to 6.
    EXPECT_EQ(s->owner, "42");
    // Null means no value here, which must stay distinct from a real 0, checked further down.
    EXPECT_EQ(s->base_perms, std::nullopt);
    EXPECT_TRUE(s->channels.empty());
    ASSERT_EQ(s->categories.size(), 1u);
    EXPECT_EQ(s->categories[0].kind, "category");
    // A missing id reads as 0 and does not cost the category.
    EXPECT_EQ(s->categories[0].id, 0);
    EXPECT_EQ(s->my_perms, 6);
    EXPECT_EQ(server_from_json(J(R"({"base_perms": 0})"))->base_perms, 0);
    // A container of the wrong kind refuses the server, unlike a bad element inside a proper list.
    EXPECT_FALSE(server_from_json(J(R"({"members": {}})")));
    EXPECT_FALSE(server_from_json(J(R"({"name": 5})")));
    // A flag must be a JSON boolean; 1 does not pass for true.
    EXPECT_FALSE(channel_from_json(J(R"({"readonly": 1})")));
}

// One malformed element costs only that element: the state reply keeps its servers, the server
// keeps its other members and channels, a pack keeps its other stickers.
TEST(ListsDropOnlyTheBadElement, StateReply) {
    // The counter runs on across tests, so only the difference is compared.
    const auto before = dropped_elements();
    auto st = state_resp_from_json(J(R"({"servers": [
        {"id": 1, "members": [{"tid": "a"}, {"tid": "b", "login": 5}, {"tid": "c"}],
         "channels": [{"id": 10}, {"id": 11, "readonly": "yes"}]},
        {"id": 2, "name": ["bad"]},
        7,
        {"id": 3}
    ]})"));
    ASSERT_TRUE(st);
    ASSERT_EQ(st->servers.size(), 2u);
    EXPECT_EQ(st->servers[0].id, 1);
    EXPECT_EQ(st->servers[1].id, 3);
    ASSERT_EQ(st->servers[0].members.size(), 2u);
    EXPECT_EQ(st->servers[0].members[1].tid, "c");
    ASSERT_EQ(st->servers[0].channels.size(), 1u);
    // The four are member b (numeric login), channel 11 (readonly as text), server 2 (name as a
    // list) and the bare 7. A drop deep inside a server counts once and does not spread to the
    // server.
    EXPECT_EQ(dropped_elements() - before, 4u);
}

TEST(ListsDropOnlyTheBadElement, ListReaders) {
    // The third element is a user written as a list, with the tid at the first position; only the
    // one whose login is a list is dropped.
    EXPECT_EQ(user_briefs_from_json(J(R"([{"tid": 1}, {"login": []}, ["100000000000000003"]])"))->size(), 2u);
    EXPECT_EQ(roles_from_json(J(R"([{"id": 1}, null, {"id": 3}])"))->size(), 2u);
    EXPECT_EQ(channels_from_json(J(R"([{"id": 1}, "x"])"))->size(), 1u);
    // The text role id costs only itself, so both members remain.
    EXPECT_EQ(members_from_json(J(R"([{"roles": [1]}, {"roles": ["1"]}])"))->size(), 2u);
    // The last case is a JSON string that merely looks like a list.
    for (const char* notlist : {"null", "{}", "5", R"("[]")"}) {
        EXPECT_FALSE(user_briefs_from_json(J(notlist))) << notlist;
        EXPECT_FALSE(servers_from_json(J(notlist))) << notlist;
        EXPECT_FALSE(dms_from_json(J(notlist))) << notlist;
        EXPECT_FALSE(gif_items_from_json(J(notlist))) << notlist;
        EXPECT_FALSE(sticker_packs_from_json(J(notlist))) << notlist;
    }
    // An empty list is a successful read, distinct from the refusals above.
    EXPECT_TRUE(servers_from_json(J("[]"))->empty());
}

TEST(ListsDropOnlyTheBadElement, StickerPacks) {
    auto packs = sticker_packs_from_json(J(R"([{"id": 1}, {"id": 2},
        {"id": 3, "stickers": [{"id": 30}, {"id": 31, "file": 5}, null]}, {"id": 4, "mine": "yes"}])"));
    ASSERT_TRUE(packs);
    // Pack 4 falls because mine is text. Pack 3 stays but loses sticker 31, whose file is a
    // number, and the null.
    ASSERT_EQ(packs->size(), 3u);
    EXPECT_EQ((*packs)[2].id, 3);
    ASSERT_EQ((*packs)[2].stickers.size(), 1u);
    EXPECT_EQ((*packs)[2].stickers[0].id, 30);
}

TEST(StateResp, CountMaps) {
    auto st = state_resp_from_json(J(R"({"unread": {"12": 3, "x": 1, " 7": -1}, "mentions": null})"));
    ASSERT_TRUE(st);
    // Keys are kept exactly as sent, with no check that they are numbers: "x" and " 7" with its
    // space both stay, and so does a negative count.
    EXPECT_EQ(st->unread, (CountMap{{"12", 3}, {"x", 1}, {" 7", -1}}));
    EXPECT_TRUE(st->mentions.empty());
    // A bad count costs only its own entry, so "13" survives each time. 3.0 is refused although it
    // is whole, and the last number is above the largest signed 64-bit value.
    for (const char* bad : {R"("3")", "3.0", "null", "18446744073709551615"}) {
        auto m = count_map_from_json(J((std::string(R"({"12": )") + bad + R"(, "13": 2})").c_str()));
        ASSERT_TRUE(m) << bad;
        EXPECT_EQ(*m, (CountMap{{"13", 2}})) << bad;
    }
    // A value that is no map at all refuses the map, and with it the whole state reply.
    for (const char* bad : {"[]", "5", R"("x")", "true"}) {
        EXPECT_FALSE(count_map_from_json(J(bad))) << bad;
        EXPECT_FALSE(state_resp_from_json(J((std::string(R"({"unread": )") + bad + "}").c_str()))) << bad;
    }
}

TEST(StateResp, OtherFields) {
    // A missing status is a null Json; otherwise the value is kept in whatever shape it came, text
    // or object.
    EXPECT_EQ(state_resp_from_json(J("{}"))->me_status, Json());
    EXPECT_EQ(state_resp_from_json(J(R"({"me_status": "dnd"})"))->me_status, Json("dnd"));
    EXPECT_EQ(state_resp_from_json(J(R"({"me_status": {"s": 1}})"))->me_status, J(R"({"s": 1})"));
    // This field is lenient: numeric text may have spaces around it, and a fraction is cut, so
    // 42.9 gives 42.
    for (const char* v : {"42", R"("42")", R"(" 42 ")", "42.9"}) {
        auto st = state_resp_from_json(J((std::string(R"({"default_server": )") + v + "}").c_str()));
        EXPECT_EQ(st->default_server, 42) << v;
    }
    // What cannot be read as a number leaves the field unset and the reply intact; true does not
    // count as 1.
    for (const char* v : {R"("abc")", "null", "true", "{}"}) {
        auto st = state_resp_from_json(J((std::string(R"({"default_server": )") + v + "}").c_str()));
        EXPECT_EQ(st->default_server, std::nullopt) << v;
    }
    // A record may also come as a list, read by position: servers first, mentions third. Six
    // entries are refused.
    auto arr = state_resp_from_json(J(R"([[], null, {"5": 2}])"));
    ASSERT_TRUE(arr);
    EXPECT_TRUE(arr->servers.empty());
    EXPECT_EQ(arr->mentions, (CountMap{{"5", 2}}));
    EXPECT_FALSE(state_resp_from_json(J("[[], null, null, null, null, null]")));
    // Keys match by exact case, so "Servers" is an unknown key and its wrong value does no harm.
    EXPECT_TRUE(state_resp_from_json(J(R"({"Servers": 5})"))->servers.empty());
}

// A copy of a JSON value recurses, so a status nested a million deep would overflow the stack.
TEST(StateResp, StatusNestedBeyondReasonIsDropped) {
    const int depth = 1'000'000;
    const std::string text = R"({"me_status": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
    const Json v = Json::parse(text);
    auto st = state_resp_from_json(v);
    ASSERT_TRUE(st);
    // Only the status is lost; the reply around it is still read.
    EXPECT_TRUE(st->me_status.is_null());
    EXPECT_EQ(state_resp_from_json(J(R"({"me_status": [[["ok"]]]})"))->me_status, J(R"([[["ok"]]])"));
    // A plain value has depth 0 and each array or object adds one, even when empty: [[]] is 2, and
    // so is [{}], which is over a limit of 1.
    EXPECT_TRUE(json_depth_at_most(J("5"), 0));
    EXPECT_TRUE(json_depth_at_most(J("[[]]"), 2));
    EXPECT_FALSE(json_depth_at_most(J("[{}]"), 1));
}

TEST(Dm, Fields) {
    auto d = dm_from_json(J(R"({"id": "42", "user": null})"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, 42);
    EXPECT_EQ(d->user, UserBrief{});
    EXPECT_EQ(d->last_at, 0);
    // A user written as a list has the tid first and the login second.
    EXPECT_EQ(dm_from_json(J(R"({"user": ["100000000000000001", "bob"]})"))->user.login, "bob");
    EXPECT_FALSE(dm_from_json(J(R"({"user": "bob"})")));
    // An unreadable id becomes 0, whereas a user of the wrong kind refuses the whole conversation.
    EXPECT_EQ(dm_from_json(J(R"({"id": "abc"})"))->id, 0);
    auto list = dms_from_json(J(R"([{"id": 1000000001}, {"user": "bob"}, {"id": 1000000003}])"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // The middle element was dropped, so index 1 is the third one sent.
    EXPECT_EQ((*list)[1].id, 1000000003);
}

TEST(Profile, Fields) {
    auto p =
        profile_from_json(J(R"({"tid": 17, "friend": null, "member": {"joined_at": "42", "roles": [3, 4]},
        "mutual_servers": [{"id": "7", "name": null}], "mutual_friends": [{"tid": "100000000000000002"}]})"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tid, "17");
    EXPECT_EQ(p->friend_, "");
    ASSERT_TRUE(p->member);
    EXPECT_EQ(p->member->joined_at, 42);
    EXPECT_EQ(p->member->roles, (std::vector<std::int64_t>{3, 4}));
    ASSERT_EQ(p->mutual_servers.size(), 1u);
    // The null name and the field not sent both read as empty text.
    EXPECT_EQ(p->mutual_servers[0], (MutualServer{7, "", ""}));
    EXPECT_EQ(p->mutual_friends[0].tid, "100000000000000002");

    // Null and missing both mean no member, but an empty object is a member with default fields;
    // callers can tell the two apart.
    EXPECT_EQ(profile_from_json(J(R"({"member": null})"))->member, std::nullopt);
    EXPECT_EQ(profile_from_json(J("{}"))->member, std::nullopt);
    EXPECT_EQ(profile_from_json(J(R"({"member": {}})"))->member, ProfileMember{});
    // A wrong kind in any of these fields refuses the whole profile, even when the fault is in the
    // nested member.
    for (const char* bad : {R"({"member": 5})", R"({"member": "x"})", R"({"friend": 1})",
                            R"({"mutual_servers": {}})", R"({"bio": []})"})
        EXPECT_FALSE(profile_from_json(J(bad))) << bad;
    auto arr = profile_from_json(J(R"(["5", "bob"])"));
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->login, "bob");
    EXPECT_FALSE(profile_from_json(J("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]")));
    EXPECT_FALSE(profile_from_json(J("null")));
    EXPECT_EQ(mutual_servers_field_from_json(J("[5, {\"id\": 1}]"))->size(), 1u);
}

TEST(GifItem, Fields) {
    auto g = gif_item_from_json(J(R"({"id": 123, "w": "64", "h": 48.7})"));
    // One item converts three ways: the numeric id turns to text, the width is read from text, and
    // the height 48.7 is cut to 48.
    ASSERT_TRUE(g);
    EXPECT_EQ(g->id, "123");
    EXPECT_EQ(g->w, 64);
    EXPECT_EQ(g->h, 48);
    EXPECT_EQ(gif_item_from_json(J(R"({"w": " 42 "})"))->w, 42);
    // An unreadable width falls back to 0 and keeps the item, while a title of the wrong kind
    // refuses it.
    for (const char* w : {R"("4x")", "true", "null", "[]"})
        EXPECT_EQ(gif_item_from_json(J((std::string(R"({"w": )") + w + "}").c_str()))->w, 0) << w;
    EXPECT_FALSE(gif_item_from_json(J(R"({"title": 5})")));
    // Keys in the wrong case are ignored, which leaves a default item.
    EXPECT_EQ(gif_item_from_json(J(R"({"ID": 1, "Title": "x"})")).value(), GifItem{});
    auto arr = gif_item_from_json(J(R"(["a", "b"])"));
    EXPECT_EQ(arr->title, "b");
    EXPECT_FALSE(gif_item_from_json(J("[1,2,3,4,5,6,7]")));
}

TEST(StickerPack, Fields) {
    EXPECT_TRUE(sticker_pack_from_json(J(R"({"stickers": null})"))->stickers.empty());
    EXPECT_FALSE(sticker_pack_from_json(J(R"({"stickers": {}})")));
    // The owner converts from a number and falls back to empty text for an object; it does not
    // refuse the pack.
    EXPECT_EQ(sticker_pack_from_json(J(R"({"owner": 42})"))->owner, "42");
    EXPECT_EQ(sticker_pack_from_json(J(R"({"owner": {}})"))->owner, "");
    // Text in place of the flag refuses the pack, but null reads as false.
    EXPECT_FALSE(sticker_pack_from_json(J(R"({"mine": "true"})")));
    EXPECT_FALSE(sticker_pack_from_json(J(R"({"mine": null})"))->mine);
}

}  // namespace
}  // namespace tamvex
