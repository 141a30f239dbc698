// The member list: hoisted roles, online and offline members of a server.
#include "ui/kit/identity.h"
#include "ui/nav/nav.h"

#include "app/app_view.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/activity.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "app/streams/state.h"
#include "app/voice/state.h"
#include "lists/name_key.h"
#include "records/permissions.h"
#include "records/read.h"
#include "tfw/arena.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "ui/kit/badges.h"
#include "ui/kit/looks.h"
#include "ui/kit/widgets.h"
#include "ui/nav/nav_menus.h"
#include "ui/nav/nav_style.h"
#include "ui/nav/profile_card.h"
#include "ui/text/format.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace tamvex::ui {

using namespace tfw;

namespace {

// One heading with its people. The member pointers lead into the server's own vector, so a section
// is valid only while that vector is neither resized nor replaced. The offline mark dims the rows
// and sets the heading's key apart.
struct Section {
    std::string title;
    std::vector<const Member*> members;
    bool offline = false;
};

// The display name, or the login when it is blank. Drawing and sorting both use it, so the order
// matches what is seen. The result is a view into the member and must not outlive it.
std::string_view shown_name(const Member& m) {
    return is_blank(m.display.view()) ? m.login.view() : m.display.view();
}

// Builds one row from the member's current data; offline comes from the section, so the dimming
// agrees with the heading the row stands under.
Element member_row(AppView& app, const Server& server, const Member& m, bool offline, Window& window) {
    const Palette& pal = palette();
    const std::string tid = m.tid.str();
    const std::string group = "mem-" + tid;
    const std::string presence = user_presence(app, tid, server.id);
    const auto roles = member_roles_by_position(server, tid);

    // Only the picture fades for offline members; the presence dot is a separate child and keeps
    // its full colour. The dot's 2 px border in the panel's background colour cuts it out of the
    // avatar.
    Element avatar = render_avatar(app, m.avatar.str(), 32);
    if (offline) avatar.opacity(0.35f);
    Element avatar_block = div().relative().size(32).fixed().child(avatar).child(
        div().absolute().right(-3).bottom(-3).size(11).border(2, palette().bg_members).bg(presence_color(presence)));

    Element name = text(shown_name(m)).min_w(0).text_size(15).weight(500).line_height(20).nowrap().ellipsis();
    std::optional<std::uint32_t> role_colour;
    // The first role with a non-blank colour, in the order member_roles_by_position returns them,
    // settles the matter; later roles are not tried.
    for (const Role* r : roles)
        if (!is_blank(r->color)) {
            role_colour = parse_color(r->color);
            break;
        }
    // A role colour wins over the offline grey, so an offline member with a coloured role keeps
    // the hue and is only faded to 60% below. The brighter name on hover applies just to online
    // members without a role colour.
    if (role_colour)
        name.color(looks::rgb(*role_colour));
    else if (offline)
        name.color(pal.fg_dim);
    else
        name = std::move(name.color(palette().fg_secondary)).group_hover(group, StyleRef().color(pal.fg));
    if (offline) name.opacity(0.6f);
    Element line1 = div().row().min_w(0).gap(6).items_center().child(name);
    // Searched separately from the colour, so the two can come from different roles: with a
    // coloured role without an icon first and a role with an icon second, the name takes the first
    // one's colour and the second one's icon.
    for (const Role* r : roles)
        if (!is_blank(r->icon)) {
            line1.child(div("mric-" + tid)
                            .fixed()
                            .font("Segoe UI Emoji")
                            .text_size(13)
                            .line_height(16)
                            .tooltip_text(r->name)
                            .when(offline, [](Element& e) { e.opacity(0.6f); })
                            .child(text(r->icon)));
            break;
        }
    if (is_owner(server, tid, app.session.me.tid))
        line1.child(icon("crown", 14, pal.gold).when(offline, [](Element& e) { e.opacity(0.6f); }));
    Element texts = div().col().flex1().min_w(0).child(line1);
    // An online member's activity wins over the custom status; offline members show no activity.
    std::optional<std::string> activity;
    std::string_view activity_mark;
    if (!offline) activity = format_activity_line(app, tid);
    if (activity) activity_mark = activity_icon(app, tid);
    // With neither activity nor a custom status the string is empty and the second line is left
    // out; min_h(42) below still keeps the row's height.
    const std::string status = activity ? *activity : std::string(trim_ws(m.custom_status.view()));
    if (!status.empty()) {
        Element line2 = div().row().min_w(0).gap(4).items_center();
        if (!activity_mark.empty()) line2.child(icon(activity_mark, 12, pal.green).fixed());
        line2.child(text(status).min_w(0).text_size(12).line_height(16).color(pal.fg_dim).nowrap().ellipsis().when(
            offline, [](Element& e) { e.opacity(0.6f); }));
        texts.child(line2);
    }

    // A copy for the handlers, which run after the frame and must not hold a pointer to a member
    // that may have been removed meanwhile.
    UserBrief brief = user_brief_from_member(m);
    Element row = div(group);
    row.group(group)
        .row()
        .gap(12)
        .items_center()
        .min_h(42)
        .padding(1, 8)
        .margin(1, 0, 1, 0)
        .border(1, with_alpha(pal.fg, 0))
        .fixed()
        .cursor_pointer()
        .child(avatar_block)
        .child(texts)
        .when(user_streams(app, tid), [](Element& e) { e.child(live_badge(true)); })
        .on_click([&app, &window, brief](ClickEvent& e) {
            // The card's box is measured from the window's right edge, where the 240 px panel
            // stands, so it does not depend on where in the row the click fell. In a window 1280
            // wide, a click at y 500 gives a 232 by 42 box at (1040, 479).
            const float vw = float(window.logical_size().width());
            open_profile_card(app, brief, vw - 240, float(e.pos.y()) - 21, 232, 42);
        })
        .on_right_press([&app, &window, brief, sid = server.id](MouseEvent& e) {
            open_member_menu(app, sid, brief, float(e.pos.x()), float(e.pos.y()), &window);
        });
    // The row already has a transparent 1 px border, so showing the hover border changes a colour
    // and moves nothing.
    return std::move(row).hover(StyleRef().bg(pal.tint(0.05f)).border_color(pal.border_subtle));
}

}  // namespace

namespace {

// The server's members in name order, kept until the members or their names change: the sort keys
// of a thousand names cost more than a presence event's new sections.
const std::vector<std::uint32_t>& members_by_name(const AppView& app, const Server& server) {
    // What the order depends on: the change counter, the server, and the address and size of its
    // member vector. Presence is left out on purpose, as it does not affect names.
    struct Key {
        std::uint64_t changes = 0;
        std::int64_t server = -1;
        const Member* members = nullptr;
        std::size_t count = 0;
        bool operator==(const Key&) const = default;
    };
    struct Memo {
        Key key;
        std::weak_ptr<const AppView> view;  // held: no later view can take its place
        std::vector<std::uint32_t> order;
    };
    // One memo for the whole process, so it remembers a single server; asking for two in turn
    // sorts each time.
    static Memo memo;  // UI thread only
    const Key key{app.servers.member_list_changes, server.id, server.members.data(), server.members.size()};
    // The view is compared as well as the key, since another view could have equal counters.
    if (memo.key == key && memo.view.lock().get() == &app) return memo.order;
    // Pairs of sort key and index: each name's key is made once instead of in every comparison.
    // The stable sort leaves equal names in stored order.
    std::vector<std::pair<NameKey, std::uint32_t>> keyed;
    keyed.reserve(server.members.size());
    for (std::size_t i = 0; i < server.members.size(); ++i)
        keyed.emplace_back(name_sort_key(shown_name(server.members[i])), std::uint32_t(i));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    memo.key = key;
    // Needs app to be owned by a shared_ptr. Otherwise the weak pointer stays empty, the check
    // above never matches and every call sorts again.
    memo.view = app.weak_from_this();
    memo.order.clear();
    for (const auto& [key, i] : keyed) memo.order.push_back(i);
    // A reference to the static memo: its contents are replaced when a later call finds another
    // key, so callers should use it at once and not keep it.
    return memo.order;
}

}  // namespace

namespace {

// Headers and rows as one list: only the rows in view are built.
struct Entry {
    const Section* section;
    const Member* member;  // none: the section's header
};

// entries point into sections, so the sections must not grow or be copied apart from them. Moving
// the struct is fine, as a moved vector keeps its storage.
struct Sections {
    std::vector<Section> sections;
    std::vector<Entry> entries;
};

std::uint64_t sections_made = 0;  // UI thread only

// Sorts members into hoisted roles, online and offline, then flattens the sections into entries.
// Each member lands in exactly one section.
Sections make_sections(const AppView& app, const Server& server) {
    ++sections_made;
    std::vector<const Role*> hoisted;
    for (const Role& r : server.roles)
        if (r.hoist) hoisted.push_back(&r);
    // Highest position first; roles of equal position stay in the server's order.
    std::stable_sort(hoisted.begin(), hoisted.end(),
                     [](const Role* a, const Role* b) { return a->position > b->position; });

    // Runs parallel to hoisted: by_role[i] collects the members shown under hoisted[i].
    std::vector<std::vector<const Member*>> by_role(hoisted.size());
    std::vector<const Member*> online, offline;
    // Walking the members in name order leaves every section sorted without a sort of its own.
    for (const std::uint32_t i : members_by_name(app, server)) {
        const Member* m = &server.members[i];
        // Tested before the roles, so an offline member goes to the offline section even with a
        // hoisted role.
        if (user_presence(app, m->tid.str(), server.id) == "offline") {
            offline.push_back(m);
            continue;
        }
        bool placed = false;
        // The first match ends the search, so the highest hoisted role wins. With Admin at
        // position 5 and Mod at 3, someone holding both is listed and counted under Admin only.
        for (std::size_t i = 0; i < hoisted.size() && !placed; ++i)
            for (std::int64_t id : m->roles)
                if (id == hoisted[i]->id) {
                    by_role[i].push_back(m);
                    placed = true;
                    break;
                }
        if (!placed) online.push_back(m);
    }
    Sections out;
    std::vector<Section>& sections = out.sections;
    bool any_hoisted = false;
    for (std::size_t i = 0; i < hoisted.size(); ++i)
        if (!by_role[i].empty()) {
            any_hoisted = true;
            sections.push_back({hoisted[i]->name + " — " + std::to_string(by_role[i].size()), by_role[i], false});
        }
    // The online heading is dropped only if hoisted groups hold everyone online. With all 12
    // members offline the list reads "В сети — 0", then "Не в сети — 12".
    if (!any_hoisted || !online.empty())
        sections.push_back({"В сети — " + std::to_string(online.size()), online, false});
    if (!offline.empty()) sections.push_back({"Не в сети — " + std::to_string(offline.size()), offline, true});
    // Runs after the last section is added: a push_back could move the sections and leave the
    // entries' pointers dangling.
    for (const Section& s : sections) {
        out.entries.push_back({&s, nullptr});
        for (const Member* m : s.members) out.entries.push_back({&s, m});
    }
    return out;
}

// The sections of the last frame, kept until what they are made of changes: a frame that scrolls,
// animates or shows another layer (the settings window) costs the rows in view, not a pass over a
// hundred thousand members. The changes of the members and roles are counted where they are
// applied, those of presence by its events; the lists' places and sizes are checked as well.
std::shared_ptr<const Sections> sections_of(const AppView& app, const Server& server) {
    struct Key {
        std::uint64_t changes = 0, presence = 0;
        std::int64_t server = 0;
        const Member* members = nullptr;
        std::size_t member_count = 0;
        const Role* roles = nullptr;
        std::size_t role_count = 0;
        const void* online = nullptr;
        std::size_t online_count = 0;
        // The user's own id and status are part of the key, so a change of either rebuilds the
        // sections even if no counter moved.
        std::string me, my_status;
        bool operator==(const Key&) const = default;
    };
    static Key kept_key;  // UI thread only
    static std::shared_ptr<const Sections> kept;
    static std::weak_ptr<const AppView> kept_view;  // held: no later view can take its place
    Key key{app.servers.member_list_changes,
            app.social.activity_state.presence_counter,
            server.id,
            server.members.data(),
            server.members.size(),
            server.roles.data(),
            server.roles.size(),
            nullptr,
            0,
            app.session.me.tid,
            app.session.my_status};
    // A server without an entry keeps the null pointer and 0 from above, so gaining even an empty
    // entry counts as a change.
    if (auto it = app.social.online_by_server.find(server.id); it != app.social.online_by_server.end()) {
        key.online = &it->second;
        key.online_count = it->second.size();
    }
    if (!kept || !(key == kept_key) || kept_view.lock().get() != &app) {
        // A new object replaces the old one rather than altering it, so a frame that still holds
        // the previous sections can go on reading them.
        kept = std::make_shared<const Sections>(make_sections(app, server));
        kept_key = std::move(key);
        kept_view = app.weak_from_this();
    }
    return kept;
}

}  // namespace

std::uint64_t member_sections_made() {
    return sections_made;
}

Element render_member_list(AppView& app, std::int64_t server_id, Window& window) {
    const Server* server = app.servers.find_server(server_id);
    // An unknown server id yields an empty element instead of a panel.
    if (!server) return div();

    // Held by the frame: its rows are built while it is laid out.
    const auto& held = *current_arena().make<std::shared_ptr<const Sections>>(sections_of(app, *server));
    // Stays valid for the frame because the arena holds a shared_ptr to the sections, even if
    // sections_of swaps its own copy.
    const std::vector<Entry>& entries = held->entries;
    ServersState& st = app.servers;
    // The list state lives in ServersState between frames, which preserves scrolling. It is reset
    // when the server changes, so one server's position is not applied to another.
    if (st.member_rows_server != server_id) {
        st.member_rows = VirtualList();
        st.member_rows_server = server_id;
    }
    auto key_of = [&entries](std::size_t i) -> std::uint64_t {
        const Entry& e = entries[i];
        // Headers by their title's first word and offline mark, members by id: stable as counts change.
        const std::string_view name = e.member ? e.member->tid.view() : std::string_view(e.section->title);
        // Cuts the count off a title: "В сети — 5" and "В сети — 6" both give "В сети", so the
        // heading keeps its key as people come and go.
        const std::string_view word = e.member ? name : name.substr(0, name.find(" — "));
        // The second operand separates members from headings, and an online heading (1) from an
        // offline one (2), so a role named like the offline section still gets its own key.
        return std::hash<std::string_view>{}(word) ^ (e.member ? 0x9E3779B97F4A7C15ull : std::uint64_t(e.section->offline) + 1);
    };
    auto build = [&app, &window, &entries, server](std::size_t i) -> Element {
        const Entry& e = entries[i];
        // The list column's 8 px below its last row; a column, so the row spans its width.
        Element row = div().col().w(pct(100)).padding(0, 8, i + 1 == entries.size() ? 8.f : 0.f, 8);
        if (!e.member) return row.child(div().padding(22, 8, 6, 8).child(section_header(e.section->title)));
        return row.child(member_row(app, *server, *e.member, e.section->offline, window));
    };
    Element list = virtual_list("members", st.member_rows, entries.size(), key_of, build, 44);
    list.w(pct(100)).h(pct(100)).flex1().min_h(0);
    Element panel = div("member-list");
    panel_background(panel)
        .col()
        .w(240)
        .h(pct(100))
        .fixed()
        .border_w(0, 0, 0, 1)
        .border_color(palette().border_subtle)
        .child(div().flex1().min_h(0).col().child(list));
    // The load chip sits below the scrolling list, not in it, and only when load_chip_place picks
    // this panel.
    if (load_chip_place(app) == LoadChipPlace::MemberList)
        panel.child(div().fixed().col().padding(10, 8, 8, 8).child(render_load_chip(app)));
    return panel;
}

}  // namespace tamvex::ui
