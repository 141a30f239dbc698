/*
 * Builds the served account as JSON and answers the routes the client loads at start, so
 * navigation tests run against known ids, names and counts. SetUp() fills servers and registers
 * the routes but opens no window, which leaves a test free to edit the data or add routes before
 * it calls open(). That call saves the session, starts the window and returns once the state,
 * friends and direct messages have arrived. The handlers and the tests share servers, guarded by
 * servers_mutex. The helpers after the class read text back out of the node tree.
 */
#pragma once

// The main window against the local test server with a small account: three servers (categories,
// one muted, unread and mention counts), two direct messages, friends and one incoming request.

#include "app/environment.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "client/app/app_fixture.h"
#include "client/ui/main_window_fixture.h"
#include "net/session_file.h"
#include "tfw/testing/harness.h"
#include "ui/main_window.h"
#include "ui/window_options.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tamvex::testing {

namespace tt = tfw::testing;
using vdrm_test::Json;

// A missing parent is written as an explicit null, not left out. Positions count within one
// parent: channels 100, 102 and 103 all have position 0, under category 10, category 11 and none.
inline Json nav_channel(std::int64_t id, std::int64_t server, const char* name, const char* kind, int position,
                        std::optional<std::int64_t> parent) {
    Json c{{"id", id}, {"server_id", server}, {"name", name}, {"kind", kind}, {"position", position}};
    c["parent_id"] = parent ? Json(*parent) : Json(nullptr);
    c["topic"] = "";
    c["readonly"] = false;
    return c;
}

inline Json nav_member(const char* tid, const char* login, const char* display, const char* role) {
    return Json{{"tid", tid},          {"login", login}, {"avatar", ""}, {"role", role},
                {"display", display}, {"custom_status", ""}, {"roles", Json::array()}};
}

inline Json nav_user(const char* tid, const char* login, const char* display) {
    return Json{{"tid", tid}, {"login", login}, {"avatar", ""}, {"display", display}, {"custom_status", ""}};
}

class NavFixture : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        servers = fixture_servers();
        add_routes();
    }

    // Server 1 is owned by the user by id while the role word says "admin".
    static Json fixture_servers() {
        Json s1{{"id", 1},         {"name", "Альфа"},  {"icon", ""}, {"owner", "100000000000000001"},
                {"role", "admin"}, {"my_perms", 0x1FF}};
        s1["categories"] = Json::array({nav_channel(10, 1, "Текст", "category", 0, std::nullopt),
                                        nav_channel(11, 1, "Голос", "category", 1, std::nullopt)});
        s1["channels"] = Json::array({nav_channel(100, 1, "общий", "text", 0, 10), nav_channel(101, 1, "мемы", "text", 1, 10),
                                      nav_channel(102, 1, "Болталка", "voice", 0, 11),
                                      nav_channel(103, 1, "правила", "text", 0, std::nullopt)});
        // Tests edit members by index, [1] being anna and [2] omega, so new entries belong at the
        // end. The display names begin with Cyrillic, Latin, Greek, an underscore and a digit,
        // which gives name ordering varied input.
        s1["members"] = Json::array({nav_member("100000000000000001", "demo", "Демо", "admin"),
                                     nav_member("100000000000000005", "anna", "anna", ""),
                                     nav_member("100000000000000006", "omega", "Ωmega", ""),
                                     nav_member("100000000000000007", "boris", "Борис", ""),
                                     nav_member("100000000000000008", "x", "_x", ""),
                                     nav_member("100000000000000009", "n42", "42", "")});
        s1["roles"] = Json::array();
        Json s2{
            {"id", 2}, {"name", "Бета"}, {"icon", ""}, {"owner", "100000000000000002"}, {"role", "member"}};
        s2["categories"] = Json::array();
        s2["channels"] = Json::array({nav_channel(200, 2, "чат", "text", 0, std::nullopt),
                                      nav_channel(201, 2, "новости", "text", 1, std::nullopt)});
        s2["members"] = Json::array({nav_member("100000000000000001", "demo", "Демо", "member"),
                                     nav_member("100000000000000002", "bob", "Bob", "owner")});
        s2["roles"] = Json::array();
        Json s3{
            {"id", 3}, {"name", "Гамма"}, {"icon", ""}, {"owner", "100000000000000002"}, {"role", "member"}};
        s3["categories"] = Json::array();
        s3["channels"] = Json::array({nav_channel(300, 3, "тихий", "text", 0, std::nullopt)});
        s3["members"] = Json::array({nav_member("100000000000000001", "demo", "Демо", "member")});
        s3["roles"] = Json::array();
        return Json::array({s1, s2, s3});
    }

    void add_routes() {
        using vdrm_test::Request;
        using vdrm_test::Response;
        const std::string api(kApi);
        server.with_model([](vdrm_test::Model& m) {
            m.accounts["100000000000000001"].prefs = Json{{"mutes", {{"s3", -1}}}};
        });
        // A request without a signed-in user gets 401. For others the reply is built at the time
        // of the request, so edits to servers made before open() are part of the first load.
        server.add_route("GET", api + "/state", [this](const Request& req) {
            if (req.tid.empty()) return Response::error(401, "unauthorized");
            Json prefs;
            server.with_model([&](vdrm_test::Model& m) { prefs = m.accounts["100000000000000001"].prefs; });
            std::lock_guard lock(servers_mutex);
            // Unread and mention counts are keyed by channel id as text: 200 in server 2, 300 in
            // server 3, and 1000000001 for the direct messages with Bob. Channel 201 has mentions
            // but no unread entry.
            return Response::json({{"servers", servers},
                                   {"unread", {{"200", 3}, {"300", 5}, {"1000000001", 2}}},
                                   {"mentions", {{"201", 150}, {"300", 2}}},
                                   {"me_status", "online"},
                                   {"default_server", nullptr},
                                   {"prefs", prefs},
                                   {"voice", Json::object()},
                                   {"voice_since", Json::object()},
                                   {"streams", Json::array()}});
        });
        // open() waits for a non-empty incoming list, so removing that request would make every
        // test that calls it time out. Presence covers online, offline and idle; alice, offline,
        // has no status field.
        server.add_route("GET", api + "/friends", [](const Request&) {
            return Response::json({{"friends", Json::array({nav_user("100000000000000002", "bob", "Bob"),
                                                            nav_user("100000000000000003", "alice", "alice"),
                                                            nav_user("100000000000000004", "carl", "Carl")})},
                                   {"incoming", Json::array({nav_user("100000000000000010", "zed", "Зед")})},
                                   {"outgoing", Json::array()},
                                   {"presence",
                                    {{"100000000000000002", {{"online", true}, {"status", "online"}}},
                                     {"100000000000000003", {{"online", false}}},
                                     {"100000000000000004", {{"online", true}, {"status", "idle"}}}}}});
        });
        // open() expects exactly two conversations here. Bob's last_at of 2000 makes his the more
        // recent one.
        server.add_route("GET", api + "/dms", [](const Request&) {
            return Response::json(
                {{"dms", Json::array({Json{{"id", 1000000001},
                                           {"user", nav_user("100000000000000002", "bob", "Bob")},
                                           {"last_at", 2000}},
                                      Json{{"id", 1000000002},
                                           {"user", nav_user("100000000000000003", "alice", "alice")},
                                           {"last_at", 1000}}})}});
        });
        // These two only acknowledge: the friends reply stays the same after an accept or a
        // removal.
        server.add_route("POST", api + "/friends/{id}/accept", [](const Request&) { return Response::json(Json::object()); });
        server.add_route("DELETE", api + "/friends/{id}", [](const Request&) { return Response::json(Json::object()); });
        // The layout route of the model's servers is not this fixture's: keep the order here.
        server.add_route("PUT", api + "/servers/{id}/layout", [this](const Request& req) {
            Json body = Json::parse(req.body, nullptr, false);
            std::lock_guard lock(servers_mutex);
            for (Json& srv : servers) {
                if (std::to_string(srv["id"].get<std::int64_t>()) != req.params.at("id")) continue;
                // The place runs over the whole list, across parents, and every entry uses one up:
                // for entries 101, 100, 103 the positions become 0, 1 and 2. Channels the body
                // does not name keep theirs.
                std::int64_t place = 0;
                for (const Json& entry : body["channels"]) {
                    // The comma operator keeps both assignments under the if; split into two
                    // statements without braces, the parent would change for every channel.
                    for (Json& ch : srv["channels"])
                        if (ch["id"] == entry["id"]) ch["position"] = place, ch["parent_id"] = entry["parent_id"];
                    ++place;
                }
            }
            return Response::json({{"ok", true}});
        });
    }

    // Shown (`hidden` false), the window is the active one and the inputs take the key focus.
    void open(bool hidden = true) {
        ASSERT_TRUE(save_demo_session());
        open_main_window(hidden);
        // reload_task is tested before done() is called on it, as it may still be null while this
        // polls.
        ASSERT_TRUE(wait([&] {
            // Idle once the state and its side loads have landed.
            return view->session.phase == ClientPhase::Main && view->session.connected &&
                   requests("/state") >= 1 && view->session.reload_task &&
                   view->session.reload_task->done() && side_tasks_done() &&
                   !view->social.incoming_requests.empty() && view->social.dm_list.size() == 2;
        }));
        // The start opens a server; the tests begin at home.
        tt::click(*main->window, "rail-0");
        settle();
    }
    // Needed after a test writes to the view directly: notify() announces the change and settle()
    // lets the window catch up before nodes are looked up.
    void redraw() {
        view->notify();
        settle();
    }
    std::string status() const { return view->status.status_text.value_or(""); }
    tfw::Node* node(std::string_view id) { return tt::find(*main->window, id); }

    // Guards servers between the tests and the route handlers. Release it before anything that
    // waits for a /state or layout reply.
    std::mutex servers_mutex;
    Json servers;
};

// Every text under a node, joined in tree order (caps captions lay out one cell per letter, so
// spaces do not survive).
inline std::string texts_under(const tfw::Node* n) {
    // A null node gives an empty string, so a search in a node that is not shown finds nothing
    // instead of crashing.
    if (!n) return {};
    std::string out(n->text);
    for (const tfw::Node* c = n->first; c; c = c->next) out += texts_under(c);
    return out;
}
inline bool has_caption(const tfw::Node* n, std::string caption) {
    // Spaces are dropped on both sides of the comparison: "НЕ В СЕТИ — 405" is looked for as
    // "НЕВСЕТИ—405". Removing the single byte 0x20 cannot damage UTF-8 text, as it never occurs
    // inside a multi-byte character.
    std::erase(caption, ' ');
    std::string all = texts_under(n);
    std::erase(all, ' ');
    return all.find(caption) != std::string::npos;
}

}  // namespace tamvex::testing
