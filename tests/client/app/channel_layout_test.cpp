// Channel-list drops against the test server: the new order goes out at once, one request per
// server at a time, and a refused order is replaced by the server's own.
#include "app_fixture.h"

#include "app/servers/channel_layout.h"
#include "app/session/commands.h"
#include "net/session_file.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/status/state.h"

#include <gtest/gtest.h>

namespace tamvex::testing {
namespace {

class ChannelLayoutRequests : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        make_view();
        resume_session(*view, AuthSession{token, "demo", "100000000000000001"});
        // The connection's own state reload is done, so no reply of it lands between the drops.
        ASSERT_TRUE(run_until([&] {
            return view->session.phase == ClientPhase::Main && server1() && view->session.connected &&
                   (!view->session.reload_task || view->session.reload_task->done());
        }));
    }
    Server* server1() { return view->servers.find_server(1); }
    ChannelLayout layout() { return server_layout(*server1()); }
    // Drops channel `id` with the pointer over the lower part of channel row `onto`.
    void drop_after(std::int64_t id, std::int64_t onto) {
        const NavDragItem item{1, id, nullptr, false, false};
        begin_nav_drag(*view, item);
        on_channel_drag_move(*view, item, 1, onto, false, {10, 28}, {0, 0, 200, 32});
        ASSERT_TRUE(view->servers.nav_drop && view->servers.nav_drop->position);
        on_channel_drop(*view, item);
    }
    std::vector<vdrm_test::LoggedRequest> puts() {
        std::vector<vdrm_test::LoggedRequest> out;
        for (auto& r : server.requests_to(std::string(kApi) + "/servers/1/layout"))
            if (r.method == "PUT") out.push_back(r);
        return out;
    }
    ChannelLayout server_side() {
        Server copy;
        server.with_model([&](vdrm_test::Model& m) {
            for (const auto& s : m.servers)
                if (s["id"] == 1) copy = *server_from_json(s);
        });
        return server_layout(copy);
    }
    // Demo server 1: (uncategorised: 103), (10: 100, 101), (11: 102).
    const ChannelLayout demo{{std::nullopt, {103}}, {10, {100, 101}}, {11, {102}}};
};

TEST_F(ChannelLayoutRequests, ADropIsAppliedAtOnceAndSent) {
    ASSERT_EQ(layout(), demo);
    drop_after(103, 101);
    const ChannelLayout moved{{std::nullopt, {}}, {10, {100, 101, 103}}, {11, {102}}};
    EXPECT_EQ(layout(), moved) << "shown before the server answers";
    ASSERT_TRUE(run_until([&] { return puts().size() == 1 && !view->servers.layout_requests.busy.contains(1); }));
    EXPECT_EQ(puts()[0].body,
              R"({"categories":[10,11],"channels":[{"id":100,"parent_id":10},{"id":101,"parent_id":10},)"
              R"({"id":103,"parent_id":10},{"id":102,"parent_id":11}]})");
    EXPECT_EQ(server_side(), moved);
}

TEST_F(ChannelLayoutRequests, ARefusedOrderIsReloadedFromTheServer) {
    const std::size_t loads = requests("/state");
    server.inject_fault("PUT", std::string(kApi) + "/servers/1/layout", {.status = 500, .body = R"({"message":"нет"})", .times = 1});
    drop_after(103, 101);
    EXPECT_NE(layout(), demo);
    ASSERT_TRUE(run_until([&] { return requests("/state") > loads && layout() == demo; }))
        << vdrm_test::describe(server.requests());
    ASSERT_TRUE(view->status.status_text);
    EXPECT_TRUE(view->status.status_text->starts_with("Не удалось переставить: ")) << *view->status.status_text;
    ASSERT_TRUE(run_until([&] { return !view->servers.layout_requests.busy.contains(1); }));
}

TEST_F(ChannelLayoutRequests, OneRequestAtATimeAndTheNewestOrderWins) {
    server.inject_fault("PUT", std::string(kApi) + "/servers/1/layout", {.hold = "first", .times = 1});
    drop_after(103, 101);
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/servers/1/layout", 1, std::chrono::seconds(10)));
    // Two more drops while the first is held: neither goes out yet, the last one waits.
    drop_after(100, 102);
    drop_after(101, 102);
    const ChannelLayout last = layout();
    EXPECT_EQ(last, (ChannelLayout{{std::nullopt, {}}, {10, {103}}, {11, {102, 101, 100}}}));
    clock.run_posted();
    EXPECT_EQ(puts().size(), 1u);
    server.release("first");
    ASSERT_TRUE(run_until([&] { return puts().size() == 2 && !view->servers.layout_requests.busy.contains(1); }))
        << vdrm_test::describe(server.requests());
    EXPECT_EQ(server_side(), last);
    EXPECT_EQ(layout(), last);
}

}  // namespace
}  // namespace tamvex::testing
