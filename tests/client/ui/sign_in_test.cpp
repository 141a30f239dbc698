/*
 * Drives the sign-in and loading screens through a view fixture and checks which parts appear,
 * what they say and how they react to clicks and dragging. Each test writes the session state the
 * views read, then draws and looks elements up by string id. State set before the first show needs
 * no redraw, while a change made afterwards is followed by one before anything is checked.
 */
#include "app/session/state.h"
#include "client/ui/view_fixture.h"

#include "theme/palette.h"
#include "ui/sign_in/sign_in.h"

#include <string>
#include <vector>

namespace tamvex::testing {
namespace {

class SignIn : public ViewFixture {
  protected:
    void show_sign_in() {
        show([](AppView& app, tfw::Window& w) { return ui::render_sign_in(app, w); });
    }
    void show_loading() {
        show([](AppView& app, tfw::Window&) { return ui::render_loading(app); });
    }
    // Returns a reference, so assigning to it changes the live session state rather than a copy.
    LoginState& login() { return app->session.login_state; }
};

TEST_F(SignIn, EachStateOfTheSignInShowsItsParts) {
    struct Case {
        const char* name;
        LoginState state;
        std::vector<std::string> shown, hidden;
    };
    const Case cases[] = {
        {"idle",
         {},
         {"login-card", "login-go"},
         {"login-cancel", "login-code", "login-reopen", "login-url", "login-error"}},
        {"waiting for the code",
         {.in_progress = true},
         {"login-cancel"},
         {"login-go", "login-code", "login-reopen", "login-url"}},
        {"code and address",
         {.code = "ABCD-1234", .approve_url = "https://example.test/approve", .in_progress = true},
         {"login-cancel", "login-code", "login-reopen", "login-url"},
         {"login-go", "login-error"}},
        {"failed",
         {.error = "Сессия истекла — войдите снова"},
         {"login-go", "login-error"},
         {"login-cancel"}},
    };
    show_sign_in();
    // All cases reuse one window, so each assigns a whole LoginState: the code and address from
    // the third case are reset to defaults before "failed" is drawn.
    for (const Case& c : cases) {
        login() = c.state;
        redraw();
        for (const auto& id : c.shown) EXPECT_TRUE(shown(id)) << c.name << ": " << id;
        for (const auto& id : c.hidden) EXPECT_FALSE(shown(id)) << c.name << ": " << id;
    }
    // Relies on "failed" being the last case, since its state is still on screen after the loop.
    EXPECT_EQ(text("login-error"), "Сессия истекла — войдите снова");
    EXPECT_EQ(tfw::to_argb(style("login-error").color), tfw::to_argb(palette().red));
}

TEST_F(SignIn, TheButtonsReopenTheBrowserAndCancel) {
    login() = {.code = "ABCD-1234", .approve_url = "https://example.test/approve", .in_progress = true};
    show_sign_in();
    EXPECT_EQ(text("login-code"), "ABCD-1234");
    click("login-reopen");
    // Comparing the whole list also fails if one click opens the address twice.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.test/approve"});
    click("login-cancel");
    EXPECT_FALSE(login().in_progress);
    EXPECT_TRUE(shown("login-go"));
}

// Where no browser opens, the user reads or copies the address for another device.
TEST_F(SignIn, TheApprovalAddressIsShownWholeInsideTheCardAndSelectsByDrag) {
    const std::string url = "http://127.0.0.1:18480/vendrimoor/approve.html?code=dl_0123456789abcdef0123";
    login() = {.code = "dl_0123456789abcdef0123", .approve_url = url, .in_progress = true};
    show_sign_in();
    EXPECT_EQ(text("login-url"), url);
    const QRectF box = bounds("login-url"), card = bounds("login-card");
    EXPECT_TRUE(card.contains(box)) << "the address runs out of the card";
    EXPECT_GT(box.height(), 20) << "a long address wraps instead of being cut";
    // The insets keep both ends of the drag just inside the box, from its first line to its last.
    // The selection must equal the address exactly, so a line break added by wrapping would fail.
    tfw::testing::drag(*window, box.topLeft() + QPointF(0.5, 2), box.bottomRight() - QPointF(0.5, 2));
    settle();
    EXPECT_EQ(window->selected_text(), url);
}

TEST_F(SignIn, LoadingScreenOffersTheLogOutOnlyAfterAFailure) {
    show_loading();
    EXPECT_EQ(text("loading-line"), "Загружаю серверы и переписки…");
    EXPECT_FALSE(shown("load-logout"));
    app->session.loading_error = "HTTP 502";
    redraw();
    EXPECT_EQ(text("loading-line"), "Не удалось загрузить: HTTP 502. Повтор через 5 с…");
    EXPECT_TRUE(shown("load-logout"));
}

}  // namespace
}  // namespace tamvex::testing
