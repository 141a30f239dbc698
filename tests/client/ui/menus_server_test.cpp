// The message menu, the quick-reactions bar and the own-status popup in the real main window,
// signed in to the local test server with its demo history.
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/session/state.h"
#include "client/app/app_fixture.h"
#include "client/ui/main_window_fixture.h"

#include "net/session_file.h"
#include "prefs/prefs.h"
#include "tfw/testing/harness.h"
#include "ui/main_window.h"
#include "ui/window_options.h"

#include <nlohmann/json.hpp>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;
constexpr std::int64_t kRules = 103;  // 60 messages of the own user

// SetUp brings every test to the same point: signed in, main window open, channel kRules loaded
// with at least one message. newest() relies on that, because at() throws for a missing channel
// and back() needs a non-empty list.
class MenusOnServer : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // Registered before the window opens. The reply is an empty object because the tests only
        // look at what was posted, which they read back from the server's request log through
        // sent().
        server.add_route("POST", std::string(kApi) + "/messages/{id}/react",
                         [](const vdrm_test::Request&) { return vdrm_test::Response::json(Json::object()); });
        ASSERT_TRUE(save_demo_session());
        open_main_window();
        // find() rather than at(): while this polls, the history may not exist yet, and that has
        // to count as not ready instead of throwing.
        ASSERT_TRUE(wait([&] {
            auto h = view->chat.histories.find(kRules);
            return view->session.phase == ClientPhase::Main && h != view->chat.histories.end() && h->second.loaded &&
                   !h->second.messages.empty();
        }));
        // The tests start after the state reply landed, so it cannot take back what they change.
        ASSERT_TRUE(wait([&] { return start_up_settled(); }));
    }
    // Copies the logged requests for a path that used the given method, in the order requests_to()
    // returns them, so front() is the first match and back() the last.
    std::vector<vdrm_test::LoggedRequest> sent(std::string_view method, std::string_view path_prefix) {
        std::vector<vdrm_test::LoggedRequest> out;
        for (auto& r : server.requests_to(std::string(kApi) + std::string(path_prefix)))
            if (r.method == method) out.push_back(r);
        return out;
    }
    std::int64_t newest() const { return view->chat.histories.at(kRules).messages.back().id; }

};

TEST_F(MenusOnServer, RightClickNearTheBottomOpensTheMenuWithItsRowsReversed) {
    open_message_menu(*view, kRules, newest(), 500, 770, std::nullopt);
    settle();
    ASSERT_TRUE(shown("mm"));
    const QRectF del = tt::bounds(*main->window, "mm-99"), select = tt::bounds(*main->window, "mm-0");
    EXPECT_LT(del.top(), select.top()) << "the delete row comes first when opened upward";
    // The lower edge stays 8 px below the y of 770 the menu was opened at, so its rows extend
    // upward from there.
    EXPECT_NEAR(tt::bounds(*main->window, "mm").bottom(), 778, 0.5);
    // An outside press (on the server rail's empty foot) closes it.
    tt::press_at(*main->window, {36, 600});
    tt::release_at(*main->window, {36, 600});
    settle();
    EXPECT_FALSE(shown("mm"));
}

TEST_F(MenusOnServer, TheQuickReactionsBarPostsTheChosenEmoji) {
    const std::int64_t id = newest();
    toggle_quick_reactions(*view, kRules, id, {400, 400, 40, 30});
    settle();
    ASSERT_TRUE(shown("qr-e-0"));
    const std::string first = menu_reaction_emoji(*view).front();
    tt::click(*main->window, "qr-e-0");
    settle();
    EXPECT_FALSE(shown("qr"));
    // The post goes out asynchronously; front() below is valid only once this wait has seen an
    // entry.
    ASSERT_TRUE(wait([&] { return !sent("POST", "/messages/" + std::to_string(id) + "/react").empty(); }));
    const Json body = Json::parse(sent("POST", "/messages/" + std::to_string(id) + "/react").front().body);
    EXPECT_EQ(body, (Json{{"emoji", first}, {"on", true}}));
}

TEST_F(MenusOnServer, TheMenusStripReactsAndTheOwnStatusPopupSendsThePresence) {
    const std::int64_t id = newest();
    open_message_menu(*view, kRules, id, 500, 200, std::nullopt);
    settle();
    // The strip's element id is the message id plus one: message 60 gives qmr-61.
    ASSERT_TRUE(shown(std::string("qmr-") + std::to_string(id + 1)));
    tt::click(*main->window, std::string("qmr-") + std::to_string(id + 1));
    settle();
    EXPECT_FALSE(shown("mm"));
    ASSERT_TRUE(wait([&] { return !sent("POST", "/messages/" + std::to_string(id) + "/react").empty(); }));

    layer_memory(view->layers).me_box_bounds = {8, 730, 230, 56};
    toggle_status_popup(*view);
    settle();
    ASSERT_TRUE(shown("st-dnd"));
    // Counted first so that a presence request sent earlier cannot satisfy the wait; only a count
    // above it proves that the click sent one, and back() is then that request.
    const std::size_t before = sent("PUT", "/presence").size();
    tt::click(*main->window, "st-dnd");
    settle();
    EXPECT_FALSE(shown("status-pop"));
    ASSERT_TRUE(wait([&] { return sent("PUT", "/presence").size() > before; }));
    EXPECT_EQ(Json::parse(sent("PUT", "/presence").back().body), (Json{{"status", "dnd"}}));
    EXPECT_EQ(view->session.my_status, "dnd");
}

}  // namespace
}  // namespace tamvex::testing
