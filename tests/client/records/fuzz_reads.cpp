// The readers the records fuzz test runs on each input, compiled apart from its mutation loop: the
// sanitized compile of both in one unit was the longest of the build.
#include "client/records/fuzz_reads.h"

#include <gtest/gtest.h>

#include "records/hotkey.h"
#include "records/json_values.h"
#include "records/message.h"
#include "records/permissions.h"
#include "records/profile.h"
#include "records/state.h"
#include "records/sticker.h"
#include "records/user.h"
#include "srv/channel_rows.h"
#include "srv/invites.h"
#include "srv/mutes.h"

namespace tamvex {

// Gives the value and each direct child to every reader, whatever kind they were meant for.
// Servers that can be read out of it then go through the permission, rank and row functions. Most
// results are only added to the sum, since the test looks for crashes and exceptions.
void read_everything(const Json& v, std::uint64_t& sink) {
    // Works for the optional and the expected results alike, as both offer has_value, and adds 0
    // or 1.
    auto count = [&](const auto& r) { sink += r.has_value(); };
    // Holds pointers into the caller's value, which is constant and so keeps its nodes in place
    // for the whole call.
    std::vector<const Json*> values{&v};
    if (v.is_object())
        for (const auto& [k, x] : v.items()) values.push_back(&x);
    if (v.is_array())
        for (const auto& x : v) values.push_back(&x);
    for (const Json* x : values) {
        count(user_brief_from_json(*x));
        count(member_from_json(*x));
        count(role_from_json(*x));
        count(channel_from_json(*x));
        count(profile_from_json(*x));
        count(profile_member_from_json(*x));
        count(mutual_servers_field_from_json(*x));
        count(user_briefs_from_json(*x));
        count(members_from_json(*x));
        count(roles_from_json(*x));
        count(channels_from_json(*x));
        count(ids_from_json(*x));
        count(message_from_json(*x));
        count(messages_field_from_json(*x));
        count(reactions_from_json(*x));
        count(reactions_field_from_json(*x));
        count(texts_field_from_json(*x));
        count(messages_page_from_json(*x));
        count(count_map_from_json(*x));
        count(dm_from_json(*x));
        count(dms_from_json(*x));
        count(gif_item_from_json(*x));
        count(gif_items_from_json(*x));
        count(sticker_from_json(*x));
        count(sticker_packs_from_json(*x));
        count(hotkey_from_json(*x));
        sink += attachments_from_json(*x).size();
        sink += message_ref_from_json(*x).has_value() + forward_ref_from_json(*x).has_value();
        sink += static_cast<std::uint64_t>(json_i64(*x).value_or(0)) & 1;
        sink += json_to_text(*x).size();
        sink += lenient_id(*x).size();
        // The running sum serves as a second argument that differs from one call to the next.
        sink += invite_is_reusable(*x, static_cast<std::int64_t>(sink));
        sink += mute_deadline(*x, "s1", 5).muted;
        // The pointer is null for a value that is not a string, so only texts are tried as avatar
        // names.
        if (const auto* s = x->get_ptr<const Json::string_t*>()) sink += avatar_url("https://b", *s).size();
    }

    // Gathers servers from the three shapes a value can have: a full state, a single server or a
    // list of them. More than one reader may accept the same value, and then its servers are
    // checked twice.
    std::vector<Server> servers;
    if (auto st = state_resp_from_json(v)) servers = std::move(st->servers);
    if (auto s = server_from_json(v)) servers.push_back(std::move(*s));
    if (auto list = servers_from_json(v)) servers.insert(servers.end(), list->begin(), list->end());
    // Indexing a constant object with a missing key is undefined, so contains has to come first.
    // Without the key the value itself is used, which also tries mutes of the wrong kind.
    const Json mutes = v.is_object() && v.contains("mutes") ? v["mutes"] : v;
    for (const Server& s : servers) {
        for (const Member& m : s.members) {
            const auto p = member_permissions(s, m.tid, m.tid);
            // Whatever numbers the input gives as permissions, the computed set must not hold a
            // bit outside ALL.
            EXPECT_EQ(p.bits & ~Permissions::ALL, 0u);
            sink +=
                static_cast<std::uint64_t>(member_rank(s, m.tid, s.owner)) + can_manage_messages(s, m.tid);
            // The owner and the member change places between the two calls, so both directions are
            // tried.
            sink += can_kick_member(s, s.owner, m.tid) + can_assign_roles(s, m.tid, s.owner);
            sink += assignable_roles(s, m.tid).size() + top_role_color(s, m.tid).has_value();
            sink += avatar_url("https://b", m.avatar).size();
        }
        // All channels go into one group that points into the server's own list. The group keeps
        // its default category when the server has none.
        std::vector<ChannelGroup> groups(1);
        for (const Channel& c : s.channels) groups[0].channels.push_back(&c);
        if (!s.categories.empty()) groups[0].category = &s.categories[0];
        sink += channel_group_rows(s, mutes, 1000, groups).size();
    }
    if (v.is_array()) {
        // Sorting needs a list it can change, so the elements are copied. They can be of any kind,
        // and the comparisons have to cope with elements that are not objects.
        std::vector<Json> list(v.begin(), v.end());
        sort_invites_newest_first(list);
        sort_streams_by_id(list);
        sink += select_own_reusable_invites(list, "42", 0).size();
    }
}

// The text readers on the same input: never a crash, a failure wherever the value parser refuses
// the text, and for a text written from a value the very records the value readers give.
void read_text_forms(const std::string& text, const Json* value, bool compare, std::uint64_t& sink) {
    // All four readers run on every text, before the early returns below, so even refused text
    // takes part in the search for crashes.
    auto state = state_reply_from_text(text);
    auto members = members_from_text(text);
    auto servers = servers_from_text(text);
    auto page = messages_page_from_text(text);
    sink += state.has_value() + members.has_value() + servers.has_value() + page.has_value();
    // A null value means that the JSON parser refused the text, and then none of the four readers
    // may accept it.
    if (!value) {
        EXPECT_FALSE(state || members || servers || page) << text;
        return;
    }
    if (!compare) return;
    auto vstate = state_resp_from_json(*value);
    // A fatal check, because the next lines dereference the result. Any well-formed text has to
    // give a reply here, and whether it holds a state is a separate question answered by resp.
    ASSERT_TRUE(state) << text;
    ASSERT_EQ(state->resp.has_value(), vstate.has_value()) << text;
    if (vstate) {
        EXPECT_EQ(state->resp->servers, vstate->servers) << text;
        EXPECT_EQ(state->resp->unread, vstate->unread) << text;
        EXPECT_EQ(state->resp->mentions, vstate->mentions) << text;
        EXPECT_EQ(state->resp->me_status, vstate->me_status) << text;
        EXPECT_EQ(state->resp->default_server, vstate->default_server) << text;
    }
    auto vmembers = members_from_json(*value);
    EXPECT_EQ(members.has_value(), vmembers.has_value()) << text;
    // If only one side succeeded, the check above has already reported it, and there is nothing to
    // compare.
    if (members && vmembers) {
        EXPECT_EQ(*members, *vmembers) << text;
    }
    auto vservers = servers_from_json(*value);
    EXPECT_EQ(servers.has_value(), vservers.has_value()) << text;
    if (servers && vservers) {
        EXPECT_EQ(*servers, *vservers) << text;
    }
    auto vpage = messages_page_from_json(*value);
    EXPECT_EQ(page.has_value(), vpage.has_value()) << text;
    if (page && vpage) {
        EXPECT_EQ(*page, *vpage) << text;
    }
}

}  // namespace tamvex
