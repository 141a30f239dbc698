// The server dialogs in the real main window against the local test server.
#include "app/environment.h"
#include "app/layers/state.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "client/app/app_fixture.h"
#include "net/session_file.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "ui/main_window.h"
#include "ui/window_options.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;

class ServerDialogs : public AppFixture {
  protected:
    void SetUp() override {
        tt::ensure_app();
        tfw::set_animations_suppressed(true);
        AppFixture::SetUp();
        ASSERT_TRUE(save_session(AuthSession{token, "demo", "u1"}));
        main = ui::build_main_window_root(ui::main_window_options(QRect(0, 0, 1280, 800), true), environment());
        view = main->app;
        ASSERT_TRUE(wait([&] {
            return view->session.phase == ClientPhase::Main && view->session.connected && view->reload_task &&
                   view->reload_task->done();
        }));
        server.clear_requests();
    }
    void TearDown() override {
        main.reset();
        AppFixture::TearDown();
    }
    void settle() {
        clock.run_posted();
        tt::settle(*main->window);
    }
    bool wait(const std::function<bool()>& done) {
        const bool ok = run_until(done);
        settle();
        return ok;
    }
    bool shown(std::string_view id) { return tt::find(*main->window, id) != nullptr; }
    std::string text(std::string_view id) { return tt::text_of(*main->window, id); }
    void click(std::string_view id) {
        tt::click(*main->window, id);
        settle();
    }
    ServerDialog* dlg() { return open_server_dialog(*view); }

    std::unique_ptr<ui::MainWindow> main;
};

TEST_F(ServerDialogs, CreateServerFromTheChooserWithEnter) {
    open_add_server_dialog(*view);
    settle();
    ASSERT_TRUE(shown("so-create") && shown("so-join"));
    click("so-create");
    ASSERT_TRUE(dlg() && std::holds_alternative<dialog::CreateServer>(dlg()->kind));
    EXPECT_TRUE(shown("dlg-ok"));
    EXPECT_EQ(text("dlg-cancel"), "Назад");
    tt::key_input(dialog_input(*view), Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return dlg() && std::holds_alternative<dialog::InvitePeople>(dlg()->kind); }))
        << vdrm_test::describe(server.requests());
    const auto posts = server.requests_to(std::string(kApi) + "/servers");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(Json::parse(posts[0].body), Json({{"name", "Сервер Демо"}}));
    EXPECT_EQ(requests("/state"), 1u);
    const std::int64_t made = std::get<dialog::InvitePeople>(dlg()->kind).state.server_id;
    EXPECT_EQ(view->servers.current_server, made);
    ASSERT_TRUE(wait([&] { return std::get<dialog::InvitePeople>(dlg()->kind).state.invite.has_value(); }));
    EXPECT_TRUE(shown("inv-copy"));
    EXPECT_EQ(text("inv-copy"), "Копировать");
}

TEST_F(ServerDialogs, CopyPutsTheInviteLinkOnTheClipboard) {
    open_invite_dialog(*view, 1);
    ASSERT_TRUE(wait([&] { return dlg() && std::get<dialog::InvitePeople>(dlg()->kind).state.invite.has_value(); }));
    // Alice and Boris are members already: nobody to offer.
    EXPECT_FALSE(shown("inv-friends"));
    const Json invite = *std::get<dialog::InvitePeople>(dlg()->kind).state.invite;
    click("inv-copy");
    const std::string want = server.base_url() + "/vendrimoor/invite/" + invite["code"].get<std::string>();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), want);
    EXPECT_EQ(text("inv-copy"), "Скопировано");
    EXPECT_NE(text("inv-link").find(want), std::string::npos);
}

TEST_F(ServerDialogs, TheCreateChannelDialogFollowsItsKindAndName) {
    open_create_channel_dialog(*view, 1, "text", std::nullopt);
    settle();
    EXPECT_EQ(text("dlg-cat"), "Текстовые");
    EXPECT_EQ(tt::style(*main->window, "dlg-ok").opacity, 0.5f);
    click("mk-type-voice");
    EXPECT_EQ(std::get<dialog::CreateChannel>(dlg()->kind).kind, "voice");
    EXPECT_EQ(std::get<dialog::CreateChannel>(dlg()->kind).parent, 11);
    dialog_input(*view).set_value("Эфир");
    settle();
    EXPECT_EQ(tt::style(*main->window, "dlg-ok").opacity, 1.f);
    click("dlg-ok");
    ASSERT_TRUE(wait([&] { return !dlg(); }));
    const auto posts = server.requests_to(std::string(kApi) + "/servers/1/channels");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(Json::parse(posts[0].body), Json({{"name", "Эфир"}, {"kind", "voice"}, {"parent_id", 11}}));
}

TEST_F(ServerDialogs, ADialogWhoseServerIsGoneClosesItself) {
    open_create_category_dialog(*view, 2);
    settle();
    EXPECT_TRUE(shown("dlg"));
    view->remove_server(2, true);
    settle();
    EXPECT_FALSE(shown("dlg"));
    EXPECT_EQ(dlg(), nullptr);
}

}  // namespace
}  // namespace tamvex::testing
