#include "app/chat/state.h"
#include "app/environment.h"
#include "app/layers/layer.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "app/update/state.h"
#include "app/voice/state.h"
#include "client/app/app_fixture.h"
#include "client/ui/kit_theme_scope.h"
#include "client/ui/main_window_fixture.h"

#include "app/chat/commands.h"
#include "app/prefs/commands.h"
#include "app/session/commands.h"
#include "app/prefs/state.h"
#include "app/settings/window.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "app/update/commands.h"
#include "connection/conn_timings.h"
#include "images/image_cache.h"
#include "net/session_file.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "theme/icons.h"
#include "theme/theme_state.h"
#include "ui/main_window.h"
#include "ui/window_options.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <sstream>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;
namespace tt = tfw::testing;

// Runs the event loop for a real while, so timers and repaints the platform holds get their turn.
void real_wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The real event loop runs until `done` holds, for up to 20 s. What the first paint queues (the
// chat inputs) is a call on that loop: the virtual clock's waits never run it, and a paint that
// ends as a short real wait's timer fires leaves it queued.
bool real_wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) real_wait(10);
    return done();
}

class MainWindowTest : public MainWindowFixture {
  protected:
    void open(bool hidden = true, AppEnvironment env = {}, bool custom_env = false) {
        open_main_window_with(custom_env ? std::move(env) : environment(), hidden);
        settle();
    }
    // The sign-in card in a shown, active window.
    tfw::Window& open_sign_in() {
        open(false);
        QApplication::setActiveWindow(main->window->widget());
        return *main->window;
    }
    // The element Tab brought the keys to.
    std::string focused_id() {
        const tfw::Node* n = main->window->find_key(main->window->focused_key());
        return n ? std::string(n->id) : std::string();
    }
    // The pictures the last frame asked for (the panels' avatars) have landed: a load that ends asks
    // for a frame, so idle starts after them.
    bool images_idle() { return !view->images || view->images->loading_count() == 0; }
};

TEST_F(MainWindowTest, SignInThroughTheBrowserReachesTheMainPhase) {
    open();
    EXPECT_TRUE(shown("login-go"));
    EXPECT_TRUE(shown("tb-drag") && shown("tb-min") && shown("tb-max") && shown("tb-close"));
    EXPECT_FALSE(shown("toast"));

    tt::click(*main->window, "login-go");
    settle();
    EXPECT_FALSE(shown("login-go"));
    EXPECT_TRUE(shown("login-cancel"));
    ASSERT_TRUE(wait([&] { return view->session.login_state.code.has_value(); }));
    EXPECT_EQ(tt::text_of(*main->window, "login-code"), *view->session.login_state.code);
    EXPECT_TRUE(shown("login-reopen"));
    tt::click(*main->window, "login-reopen");
    EXPECT_EQ(opened.size(), 2u);
    // No browser took the page: the address shown on the card is copied for another device.
    const std::string url =
        server.base_url() + "/vendrimoor/approve.html?code=" + *view->session.login_state.code;
    EXPECT_EQ(opened.back(), url);
    main->window->bind_key("ctrl-c", "tamvex_text::CopySelection", "TamvexRoot");  // as the launch does
    QGuiApplication::clipboard()->setText("прежнее");
    const QRectF address = tt::bounds(*main->window, "login-url");
    tt::drag(*main->window, address.topLeft() + QPointF(0.5, 2), address.bottomRight() - QPointF(0.5, 2));
    settle();
    tt::key(*main->window, Qt::Key_C, Qt::ControlModifier);
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);

    ASSERT_TRUE(run_until([&] { return server.device_pending_count(*view->session.login_state.code) >= 1; }));
    // Held until the loading page is read: over loopback the state could otherwise land in the same
    // turn of the loop as the approval, and the page would never be seen.
    server.inject_fault("GET", std::string(kApi) + "/state", {.hold = "state"});
    ASSERT_TRUE(server.approve_device_login(*view->session.login_state.code, "100000000000000001"));
    ASSERT_TRUE(wait([&] { return view->session.phase == ClientPhase::Loading; }));
    EXPECT_TRUE(shown("loading-body"));
    server.release("state");
    ASSERT_TRUE(wait([&] { return view->session.phase == ClientPhase::Main; }));
    EXPECT_TRUE(shown("main-body"));
    EXPECT_FALSE(shown("login-card"));
    EXPECT_EQ(requests("/state"), 1u);
    EXPECT_EQ(*connection_starts, 1);
}

// The first Tab on the sign-in card reaches its button, not the title bar's minimise; Shift+Tab
// from there goes round to the title bar's last button, and on to the card again.
TEST_F(MainWindowTest, TheFirstTabOnTheSignInCardReachesItsButton) {
    tfw::Window& w = open_sign_in();
    ASSERT_TRUE(shown("login-go"));
    const std::pair<bool, const char*> steps[] = {
        {true, "login-go"}, {false, "tb-close"}, {false, "tb-max"}, {true, "tb-close"}, {true, "login-go"}};
    for (const auto& [forward, want] : steps) {
        tt::key_focused(w, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                        forward ? Qt::KeyboardModifiers{} : Qt::ShiftModifier);
        settle();
        EXPECT_EQ(focused_id(), want) << (forward ? "Tab" : "Shift+Tab");
    }
}

// Enter on a card nobody tabbed through runs what the card is for: it starts the login, and on
// the card that waits it opens the page again; the first Tab still reaches the card's button.
TEST_F(MainWindowTest, EnterOnTheSignInCardRunsItsMainActionWithoutATab) {
    tfw::Window& w = open_sign_in();
    ASSERT_TRUE(shown("login-go"));
    tt::key_focused(w, Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return shown("login-reopen"); }));
    settle();
    EXPECT_TRUE(view->session.login_state.in_progress);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_FALSE(w.focus_ring_shown()) << "no key but Enter was pressed: no ring";
    tt::key_focused(w, Qt::Key_Return);
    settle();
    ASSERT_EQ(opened.size(), 2u) << "Enter on the waiting card opens the page again";
    EXPECT_EQ(opened[0], opened[1]);
    EXPECT_TRUE(view->session.login_state.in_progress);
    // Given up with the pointer: the next card has the keys too.
    tt::click(w, "login-cancel");
    settle();
    ASSERT_TRUE(shown("login-go"));
    tt::key_focused(w, Qt::Key_Tab, {}, "\t");
    settle();
    EXPECT_EQ(focused_id(), "login-go");
    tt::click(w, "login-go");
    ASSERT_TRUE(wait([&] { return shown("login-reopen"); }));
    tt::click(w, "login-cancel");
    settle();
    tt::key_focused(w, Qt::Key_Return);
    settle();
    EXPECT_TRUE(view->session.login_state.in_progress) << "Enter after a click on the card starts the login";
    tt::click(w, "login-cancel");
    settle();
}

// With the keyboard only: each card that takes the place of the last has the ring on its first
// control (the start that waits for the code, the code, the card after Отмена, the error), so
// Enter goes on at once and Tab goes on inside the card.
TEST_F(MainWindowTest, TheRingGoesToTheFirstControlOfEachNewSignInCard) {
    tfw::Window& w = open_sign_in();
    const std::string start = std::string(kApi) + "/auth/device/start";
    auto press = [&](Qt::Key k) {
        tt::key_focused(w, k, {}, k == Qt::Key_Tab ? "\t" : "\r");
        settle();
    };
    auto expect_ring = [&](const char* id, const char* when) {
        EXPECT_EQ(focused_id(), id) << when;
        EXPECT_TRUE(w.focus_ring_shown()) << when;
    };
    press(Qt::Key_Tab);
    expect_ring("login-go", "the first Tab");
    server.inject_fault("POST", start, {.hold = "start", .times = 1});
    press(Qt::Key_Return);
    ASSERT_TRUE(shown("login-cancel"));
    expect_ring("login-cancel", "while the code is asked for");
    server.release("start");
    ASSERT_TRUE(wait([&] { return shown("login-reopen"); }));
    settle();
    expect_ring("login-reopen", "once the code is shown");
    press(Qt::Key_Tab);
    expect_ring("login-cancel", "Tab on the waiting card");
    press(Qt::Key_Return);
    ASSERT_TRUE(shown("login-go"));
    EXPECT_FALSE(view->session.login_state.in_progress);
    expect_ring("login-go", "after Отмена");
    server.inject_fault("POST", start, {.status = 500, .body = "{\"message\":\"x\"}", .times = 1});
    press(Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return shown("login-error"); }));
    settle();
    expect_ring("login-go", "after a failed start");
    press(Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return shown("login-reopen"); }));
    settle();
    expect_ring("login-reopen", "the second start");
    // Cards that follow one another with the same first control: an error after the waiting card,
    // then an error after that error. Each has the ring, and Enter on it starts the next login.
    ASSERT_TRUE(server.refuse_device_login(*view->session.login_state.code));
    ASSERT_TRUE(run_until([&] { return !view->session.login_state.in_progress; }));
    settle();
    ASSERT_TRUE(shown("login-error"));
    expect_ring("login-go", "a refused code");
    const std::size_t starts = requests("/auth/device/start");
    server.inject_fault("POST", start, {.status = 500, .body = "{\"message\":\"x\"}", .times = 1});
    press(Qt::Key_Return);
    ASSERT_TRUE(run_until([&] { return !view->session.login_state.in_progress; }));
    settle();
    EXPECT_EQ(requests("/auth/device/start"), starts + 1) << "Enter on the error card starts again";
    ASSERT_TRUE(shown("login-error"));
    expect_ring("login-go", "an error after an error");
    press(Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return shown("login-reopen"); }));
    settle();
    expect_ring("login-reopen", "a start after two errors");
    // A ring the user took to the title bar stays there when the card changes.
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    expect_ring("tb-min", "Tab past the card");
    cancel_device_login(*view);
    settle();
    ASSERT_TRUE(shown("login-go"));
    expect_ring("tb-min", "a card change under a ring on the title bar");
}

// The anime style's panes let the wallpaper through, the ascii style lays its scan lines over the
// window, and the composer's motion follows the animation preferences.
TEST_F(MainWindowTest, StylePanesScanLinesAndTheComposersMotion) {
    ScopedTheme keep;
    ASSERT_TRUE(save_demo_session());
    open();
    ASSERT_TRUE(wait([&] {
        return view->session.phase == ClientPhase::Main && shown("chat") && shown("composer-input");
    }));
    auto use = [&](const char* prefs) {
        view->prefs.prefs = vdrm_test::Json::parse(prefs);
        apply_prefs(*view);
        settle();
    };
    // Two rows of the empty middle of the title bar: one under a scan line, one between them.
    auto line_rows = [&] {
        const QImage img = tt::render(*main->window);
        return std::pair(img.pixelColor(700, 10).lightness(), img.pixelColor(700, 12).lightness());
    };
    use(R"({"theme":"dark"})");
    EXPECT_FLOAT_EQ(tt::style(*main->window, "chat").bg.a.a, 1.f);
    const auto [plain_on, plain_off] = line_rows();
    EXPECT_EQ(plain_on, plain_off);
    use(R"({"ui":{"style":"anime"}})");
    EXPECT_FLOAT_EQ(tt::style(*main->window, "chat").bg.a.a, 0.75f);
    EXPECT_FLOAT_EQ(tt::style(*main->window, "root").bg.a.a, 0.75f);
    use(R"({"ui":{"style":"ascii"}})");
    const auto [on, off] = line_rows();
    EXPECT_LT(on, off) << "y 10 lies under a scan line, y 12 between two";

    tfw::set_animations_suppressed(false);
    const std::pair<const char*, std::uint32_t> motion[] = {
        {R"({"animSpeed":2})", 180}, {R"({"animSpeed":0.25})", 45}, {R"({"anim":false})", 0}, {R"({})", 90}};
    for (const auto& [prefs, ms] : motion) {
        use(prefs);
        EXPECT_EQ(composer_input(*view).animation_ms(), ms) << prefs;
    }
    tfw::set_animations_suppressed(true);
    use(R"({})");
    EXPECT_EQ(composer_input(*view).animation_ms(), 0u) << "no motion while animations are suppressed";
}

TEST_F(MainWindowTest, EveryStyleShowsTheChannelListDrawnAndClickable) {
    ScopedTheme keep;
    struct Case {
        const char* name;
        const char* prefs;
        std::uint8_t style;
        bool dark;
    };
    const Case cases[] = {
        {"default dark", R"({"theme":"dark"})", 0, true},
        {"default light", R"({"theme":"light"})", 0, false},
        {"anime", R"({"ui":{"style":"anime"}})", 1, true},
        {"ascii", R"({"ui":{"style":"ascii"}})", 2, true},
        {"pixel", R"({"ui":{"style":"pixel"}})", 3, true},
    };
    // A start in the ascii style: the state's preferences change the window's font.
    ASSERT_TRUE(save_demo_session());
    server.with_model([&](vdrm_test::Model& m) {
        m.accounts["100000000000000001"].prefs = vdrm_test::Json::parse(cases[3].prefs);
    });
    open();
    ASSERT_TRUE(wait([&] { return view->session.phase == ClientPhase::Main && shown("ch-101"); }));
    int turn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->prefs.prefs = vdrm_test::Json::parse(c.prefs);
        apply_prefs(*view);
        // The window system may ask for a paint before the next frame is built.
        EXPECT_FALSE(main->window->render(1).isNull());
        settle();
        EXPECT_EQ(theme_state().ui_style, c.style);
        EXPECT_EQ(theme_state().dark, c.dark);
        EXPECT_FALSE(tt::render(*main->window).isNull());
        // Each row lies on top where it is drawn, and takes the click.
        const std::pair<const char*, const char*> rows[] = {{"ch-101", "мемы"}, {"ch-100", "общий"}};
        for (const auto& [id, name] : rows) {
            ASSERT_TRUE(shown(id));
            EXPECT_NE(tt::text_of(*main->window, id).find(name), std::string::npos) << id;
            const tfw::Node* hit = main->window->hit_test(tt::bounds(*main->window, id).center());
            while (hit && hit->id != id) hit = hit->parent;
            EXPECT_NE(hit, nullptr) << "what is under the pointer is the row " << id;
        }
        const char* target = turn++ % 2 ? "ch-100" : "ch-101";
        click(target);
        EXPECT_EQ(view->servers.current_channel, turn % 2 ? 101 : 100);
    }
}

TEST_F(MainWindowTest, FailedLoadShowsWhyAndTheWayOut) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    // Held until the first frame is read: the state is asked at once, and over loopback its
    // failure could otherwise be in before that frame.
    server.inject_fault("GET", std::string(kApi) + "/state",
                        {.status = 500, .body = "{\"message\":\"упало\"}", .hold = "state"});
    open();
    EXPECT_TRUE(shown("loading-body"));  // the first frame already loads
    EXPECT_FALSE(shown("load-logout"));
    server.release("state");
    ASSERT_TRUE(wait([&] { return view->session.loading_error.has_value(); }));
    EXPECT_EQ(tt::text_of(*main->window, "loading-line"),
              "Не удалось загрузить: упало (500). Повтор через 5 с…");
    ASSERT_TRUE(shown("load-logout"));
    tt::click(*main->window, "load-logout");
    settle();
    EXPECT_TRUE(shown("login-go"));
    EXPECT_FALSE(std::filesystem::exists(data_dir / "session-native.json"));
}

TEST_F(MainWindowTest, AnAccountTooLargeToLoadSaysSoInWords) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    const std::string big = "{\"servers\":[],\"pad\":\"" + std::string((32u << 20) + 16, 'x') + "\"}";
    server.inject_fault("GET", std::string(kApi) + "/state", {.status = 200, .body = big, .hold = "state"});
    open();
    server.release("state");
    ASSERT_TRUE(wait([&] { return view->session.loading_error.has_value(); }));
    settle();
    EXPECT_EQ(tt::text_of(*main->window, "loading-line"), "Аккаунт слишком большой для загрузки");
    EXPECT_TRUE(shown("load-logout"));
}

// The socket's handshake is held until the refused state has signed the user out: the handshake that
// lands after it is the ended session's, and asks for no state (a second refusal would double the
// notice).
TEST_F(MainWindowTest, ExpiredSessionShowsTheNoticeOnTheSignInCard) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    server.inject_fault("GET", std::string(kApi) + "/ws", {.hold = "ws"});
    // The refusal waits for the socket's upgrade to reach the server: a link thread that starts after
    // the sign-out never opens a socket at all.
    server.inject_fault("GET", std::string(kApi) + "/state",
                        {.status = 401, .body = "{\"message\":\"x\"}", .hold = "state"});
    // The held handshake must outlast a process kept off its cores before the sign-out: with the
    // short deadline it would time out, and the live session would try again.
    AppEnvironment env = environment();
    env.connection_options.timings.handshake_timeout = ConnTimings::production().handshake_timeout;
    open(true, std::move(env), true);
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/ws", 1, 10s));
    server.release("state");
    ASSERT_TRUE(wait([&] { return view->session.phase == ClientPhase::Login; }));
    server.release("ws");
    // The ended session's socket opens and closes again: its handshake has been told by then.
    vdrm_test::WsHub& hub = server.hub();
    ASSERT_TRUE(hub.wait_until([&] { return hub.connects().size() == 1 && hub.open_sessions() == 0; }, 10s))
        << hub.connects().size() << " connects, " << hub.open_sessions() << " open; "
        << requests("/ws") << " upgrade requests";
    ASSERT_TRUE(wait([&] { return !view->session.reload_task || view->session.reload_task->done(); }));
    EXPECT_EQ(tt::text_of(*main->window, "login-error"), "Сессия истекла — войдите снова");
    EXPECT_EQ(requests("/state"), 1u) << vdrm_test::describe(server.requests());
    EXPECT_FALSE(view->session.connected);
    EXPECT_TRUE(shown("login-go"));
}

// The demo server's answers to a request by login, each through the friends page's field and button.
TEST_F(MainWindowTest, AFriendRequestByLoginGetsTheServersAnswerOnTheFriendsPage) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    open();
    ASSERT_TRUE(wait([&] { return start_up_settled(); }));
    click("rail-0");
    ASSERT_TRUE(wait_framed([&] { return shown("fr-input") && shown("fr-f-100000000000000002"); }));
    // Gleb asked first: the user's own request is his acceptance.
    server.with_model(
        [](vdrm_test::Model& m) { m.friend_requests["100000000000000005"].insert("100000000000000001"); });
    struct Case {
        const char* typed;
        const char* status;
        const char* shown;  // the row the refresh brings, if any
        bool kept;          // the field keeps the text
    } cases[] = {
        {"@vera", "Заявка отправлена", "fr-out-100000000000000004", false},
        {"vera", "Заявка отправлена", "fr-out-100000000000000004", false},
        {"alice", "Уже в друзьях (409)", "fr-f-100000000000000002", true},
        {"nobody", "Пользователь не найден (404)", nullptr, true},
        {"demo", "Нельзя добавить себя (400)", nullptr, true},
        {"gleb", "Вы теперь друзья", "fr-f-100000000000000005", false},
    };
    tfw::TextInput& input = friend_add_input(*view);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        view->status.status_text.reset();
        input.set_value("");
        tt::type(input, c.typed);
        click("fr-add");
        ASSERT_TRUE(wait([&] { return !view->social.friend_add_busy && view->status.status_text; }));
        EXPECT_EQ(*view->status.status_text, c.status);
        EXPECT_EQ(input.value(), c.kept ? c.typed : "");
        if (c.shown) { EXPECT_TRUE(wait_framed([&] { return shown(c.shown); })); }
    }
    EXPECT_FALSE(shown("fr-in-100000000000000005"));
    // The request sent is cancelled from its row, and goes from the list.
    click("fr-can-100000000000000004");
    ASSERT_TRUE(wait([&] { return !shown("fr-out-100000000000000004"); }));
}

TEST_F(MainWindowTest, ToastShowsTheStatusTextAndAChannelToastOpensItsChannel) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    open();
    ASSERT_TRUE(wait([&] { return view->session.phase == ClientPhase::Main; }));
    view->set_status_text("Сервер удалён или вас исключили");
    settle();
    EXPECT_EQ(tt::text_of(*main->window, "toast"), "Сервер удалён или вас исключили");
    const QRectF card = tt::bounds(*main->window, "toast");
    EXPECT_LE(card.width(), 560);
    EXPECT_NEAR(card.center().x(), 640, 1);

    view->set_status_text("Новое сообщение");
    view->status.status_target = 1000000005;
    view->notify();
    settle();
    tt::click(*main->window, "toast");
    settle();
    EXPECT_FALSE(shown("toast"));
    EXPECT_EQ(view->servers.current_channel, 1000000005);
}

// The idle time holds the start-up update check whenever the start-up above took less than 6 s
// of the virtual clock.
TEST_F(MainWindowTest, AnIdleWindowBuildsNoFrames) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    open();
    ASSERT_TRUE(wait([&] { return start_up_settled(); }) && wait([&] { return images_idle(); }));
    const auto frames = main->window->frames_built();
    clock.advance(10s);
    settle();
    EXPECT_EQ(main->window->frames_built(), frames);
}

// The first picture of a shown window does not wait for the chat pane's native inputs: they are
// made right after it, before any main-phase frame needs them.
TEST_F(MainWindowTest, TheChatInputsAreMadeRightAfterTheFirstPicture) {
    open_main_window_with(environment(), false);
    ASSERT_TRUE(main->window->widget()->isVisible());
    EXPECT_EQ(main->window->frames_painted(), 0u);
    EXPECT_FALSE(view->chat.composer);
    // The platform delivers the paint on the real event loop.
    ASSERT_TRUE(real_wait_until([&] { return main->window->frames_painted() > 0; }));
    ASSERT_TRUE(real_wait_until(
        [&] { return view->chat.composer && view->chat.forward_search && view->chat.chat_search; }));
    settle();
    EXPECT_EQ(view->session.phase, ClientPhase::Login);
    EXPECT_TRUE(shown("login-go"));
}

// What the window makes after its first picture for the main phase to come (the chat inputs, the
// main phase's fonts) is made while the sign-in screen shows, and asks for no frame.
TEST_F(MainWindowTest, TheWarmUpAfterTheFirstPictureBuildsNoFrame) {
    open_main_window_with(environment(), false);
    ASSERT_TRUE(real_wait_until([&] { return main->window->frames_painted() > 0; }));
    ASSERT_TRUE(real_wait_until([&] { return view->chat.composer != nullptr; }));
    settle();
    const auto built = main->window->frames_built();
    const auto painted = main->window->frames_painted();
    real_wait(300);
    settle();
    EXPECT_EQ(main->window->frames_built(), built);
    EXPECT_EQ(main->window->frames_painted(), painted);
    EXPECT_TRUE(shown("login-go"));
}

TEST_F(MainWindowTest, AShownIdleWindowPaintsOnlyWhenSomethingShownChanges) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    auto env = environment();
    env.sample_cpu = true;  // the 2 s sample runs, but no load chip shows it
    // Real pings every 5 s keep out of the short real idle below; the round trips come from the
    // channel, as the link would post them.
    env.connection_options.timings = ConnTimings::production();
    open(false, std::move(env), true);
    ASSERT_TRUE(main->window->widget()->isVisible());
    ASSERT_TRUE(wait([&] { return start_up_settled(); }) && wait([&] { return images_idle(); }));
    clock.advance(7s);  // past the start-up update check
    ASSERT_TRUE(wait([&] { return view->updates.update_task && view->updates.update_task->done(); }));
    // The load chip is a live meter: while it shows, a changed figure is drawn. Hidden, nothing is.
    view->prefs.prefs["ui"]["perfChip"] = false;
    view->notify();
    view->session_sender.send(SessionEvent::RoundTrip{3});
    settle();
    real_wait(50);

    const auto painted = main->window->frames_painted();
    const auto built = main->window->frames_built();
    // For a failure: whether the view asked for frames since, how many were built, and what the
    // last paint covered, named by the element at its centre.
    auto since = [&](std::uint64_t built_then, std::uint64_t asked_then) {
        const QRect r = main->window->last_paint_rect();
        const tfw::Node* at = main->window->hit_test(QPointF(r.center()));
        while (at && at->id.empty()) at = at->parent;
        std::ostringstream out;
        out << "frames asked " << view->render_requests - asked_then << ", built "
            << main->window->frames_built() - built_then << "; last paint " << r.x() << "," << r.y() << " "
            << r.width() << "x" << r.height() << " at " << (at ? std::string(at->id) : std::string("-"));
        return out.str();
    };
    const auto asked = view->render_requests;
    auto idle = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            view->session_sender.send(SessionEvent::RoundTrip{3});
            clock.advance(1s);
            settle();
            real_wait(20);  // let the platform deliver whatever repaint is pending
        }
    };
    idle(10);
    EXPECT_EQ(main->window->frames_built(), built) << since(built, asked);
    EXPECT_EQ(main->window->frames_painted(), painted) << since(built, asked);

    // A new figure costs a frame only while something shows it (the connection popup).
    view->session_sender.send(SessionEvent::RoundTrip{9});
    settle();
    EXPECT_EQ(main->window->frames_built(), built);
    view->voice.connection_popup_open = 1;
    view->notify();
    settle();
    settle();  // the frames the popup's opening asks for
    const auto popup_built = main->window->frames_built();
    view->session_sender.send(SessionEvent::RoundTrip{12});
    settle();
    EXPECT_EQ(main->window->frames_built(), popup_built + 1);
    view->voice.connection_popup_open = 0;

    // The toast comes and goes, and the window is quiet again after it.
    view->set_status_text("Сервер удалён или вас исключили");
    settle();
    ASSERT_TRUE(shown("toast"));
    idle(7);
    EXPECT_FALSE(shown("toast"));
    const auto after_toast = main->window->frames_painted();
    EXPECT_GT(after_toast, painted);
    const auto built_after_toast = main->window->frames_built();
    const auto asked_after_toast = view->render_requests;
    idle(5);
    EXPECT_EQ(main->window->frames_painted(), after_toast) << since(built_after_toast, asked_after_toast);
}

// Where the keys are once the signed-in window shows, whether its activation comes before the
// chat's first frame (a shown start) or after it (a start to the tray, the window shown once the
// chat is up): on the window itself. Activated with the composer already shown, the window gave
// the composer the keys: typed text went into it unasked, and its caret blinked in an idle window.
class KeysAtStart : public MainWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KeysAtStart, StayOnTheWindowWhicheverComesFirstTheActivationOrTheComposer) {
    const bool shown_later = GetParam();
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    open(shown_later);
    ASSERT_TRUE(wait([&] { return start_up_settled(); }));
    tfw::TextInput& composer = composer_input(*view);
    ASSERT_TRUE(wait_framed([&] { return composer.placed(); }));
    QWidget* w = main->window->widget();
    if (shown_later) {
        // As the tray icon brings the window back.
        w->showNormal();
        w->raise();
        w->activateWindow();
    }
    ASSERT_TRUE(real_wait_until([&] { return QApplication::activeWindow() == w; }));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), w);
    EXPECT_FALSE(composer.has_focus());
    const std::string draft = composer.value();
    tt::type_focused(*main->window, "abc");
    settle();
    EXPECT_EQ(composer.value(), draft);
    // Asked for, the composer takes them.
    composer.focus();
    tt::type_focused(*main->window, "abc");
    settle();
    EXPECT_EQ(composer.value(), draft + "abc");
}

INSTANTIATE_TEST_SUITE_P(MainWindow, KeysAtStart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "ShownOnceTheChatIsUp" : "ShownAtOnce";
                         });

// The title bar's areas are the windowing system's: a press there moves no keys. With the
// composer typing, each press below (a click, a press slid away before its release, a
// minimise and the window brought back as the tray icon brings it) leaves the keys in it.
TEST_F(MainWindowTest, APressOnTheTitleBarLeavesTheKeysInTheComposer) {
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    open(false);
    open_channel_at_rest(vdrm_test::demo::kGeneral);
    tfw::TextInput& composer = composer_input(*view);
    ASSERT_TRUE(wait_framed([&] { return composer.placed(); }));
    QWidget* w = main->window->widget();
    w->activateWindow();
    ASSERT_TRUE(real_wait_until([&] { return QApplication::activeWindow() == w; }));
    composer.focus();
    settle();
    ASSERT_TRUE(composer.has_focus());
    const auto bring_back = [&] {
        w->showNormal();
        w->raise();
        w->activateWindow();
        EXPECT_TRUE(real_wait_until([&] { return QApplication::activeWindow() == w && !w->isMinimized(); }));
    };
    // As the platform gives them (Qt's own click focus sees these), pressed and let go at `by`
    // from the middle of `id`.
    const auto press_release = [&](std::string_view id, QPoint by = {}) {
        const QPoint at = tt::bounds(*main->window, id).center().toPoint();
        tt::move_to(*main->window, at);
        QTest::mousePress(w, Qt::LeftButton, {}, at);
        if (!by.isNull()) tt::move_to(*main->window, at + by, Qt::LeftButton);
        QTest::mouseRelease(w, Qt::LeftButton, {}, at + by);
        settle();
    };
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"a click on maximise, and one to restore",
         [&] {
             press_release("tb-max");
             EXPECT_TRUE(w->isMaximized());
             press_release("tb-max");
             EXPECT_FALSE(w->isMaximized());
         }},
        {"a press on close slid off it before the release",
         [&] {
             press_release("tb-close", QPoint(-200, 0));
             EXPECT_TRUE(w->isVisible());
         }},
        {"a press on the drag area", [&] { press_release("tb-drag"); }},
        {"minimised, and brought back",
         [&] {
             press_release("tb-min");
             EXPECT_TRUE(w->isMinimized());
             bring_back();
         }},
    };
    std::string typed = composer.value();
    for (const Case& c : cases) {
        c.act();
        settle();
        EXPECT_TRUE(composer.has_focus()) << c.what;
        tt::type_focused(*main->window, "x");
        settle();
        typed += "x";
        EXPECT_EQ(composer.value(), typed) << c.what << ": the typing went elsewhere";
    }
}

// The check's state shows only on the settings window's update button; its status texts draw anyway.
TEST_F(MainWindowTest, AnUpdateCheckDrawsOnlyWhatItShows) {
    server.add_route("GET", std::string(kApi) + "/updates/native/latest.json", [](const vdrm_test::Request&) {
        return vdrm_test::Response::json({{"version", "0.2.44-alpha"}, {"url", "https://example.org/u.zip"}});
    });
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    open();
    ASSERT_TRUE(wait([&] { return start_up_settled(); }) && wait([&] { return images_idle(); }));
    clock.advance(7s);
    ASSERT_TRUE(wait([&] { return view->updates.update_task && view->updates.update_task->done(); }));
    auto check = [&](bool manual) {
        const auto before = main->window->frames_built();
        check_updates(*view, manual);  // a quick answer may land before it returns
        settle();
        EXPECT_TRUE(wait([&] { return view->updates.update_task->done(); }));
        return main->window->frames_built() - before;
    };
    EXPECT_EQ(check(false), 0u);
    EXPECT_EQ(view->updates.update_state.kind, UpdateStateKind::UpToDate);

    open_layer(view->layers, SettingsWindow{0});
    EXPECT_GE(check(false), 1u);  // "Проверяю…" and the answer, maybe in one frame
    close_layer<SettingsWindow>(view->layers);

    // A manual check reports its answer in the status line, which draws the toast.
    EXPECT_GE(check(true), 1u);
    EXPECT_EQ(tt::text_of(*main->window, "toast"), "Установлена последняя версия");
}

TEST_F(MainWindowTest, OfferedVersionsAgainstTheOwnAlpha) {
    auto offered = std::make_shared<Json>();
    server.add_route("GET", std::string(kApi) + "/updates/native/latest.json",
                     [offered](const vdrm_test::Request&) { return vdrm_test::Response::json(*offered); });
    ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
    open();
    ASSERT_TRUE(wait([&] { return start_up_settled(); }) && wait([&] { return images_idle(); }));
    clock.advance(7s);
    ASSERT_TRUE(wait([&] { return view->updates.update_task && view->updates.update_task->done(); }));
    struct Case {
        Json version;
        std::string url;
        bool newer;
    } cases[] = {
        {"0.2.44", "https://u/a.zip", true},
        {"0.2.44-beta", "https://u/a.zip", true},
        {"0.2.44-rc.1", "https://u/a.zip", true},
        {"0.2.44-alpha.2", "https://u/a.zip", false},
        {"0.2.44-dev", "https://u/a.zip", false},
        {"v0.2.45-alpha", "https://u/a.zip", true},
        {"  vv0.2.45 ", "https://u/a.zip", true},
        {"V0.2.45", "https://u/a.zip", true},
        {"0.3", "https://u/a.zip", true},
        {"1", "https://u/a.zip", true},
        {"0.2.44.9-alpha", "https://u/a.zip", false},
        {"0.2.43", "https://u/a.zip", false},
        {"0.2.45", "http://u/a.zip", false},
        {"0.2.45", "HTTPS://u/a.zip", false},
        {45, "https://u/a.zip", false},
        {"0.2.99999999999-alpha", "https://u/a.zip", false},
    };
    for (const auto& c : cases) {
        *offered = Json{{"version", c.version}, {"url", c.url}};
        check_updates(*view, true);
        ASSERT_TRUE(wait([&] { return view->updates.update_task->done(); }));
        EXPECT_EQ(view->updates.update_state.kind,
                  c.newer ? UpdateStateKind::Available : UpdateStateKind::UpToDate)
            << c.version.dump() << " " << c.url;
        if (c.newer)
            EXPECT_EQ(*view->status.status_text,
                      "Доступна альфа " + c.version.get<std::string>() + " — «Настройки» → «Обновить»");
        else
            EXPECT_EQ(*view->status.status_text, "Установлена последняя версия");
    }
}

// The start renders these ahead of the first frames: a renamed or dropped icon would be rendered
// for nothing while the frame made its own.
TEST(FirstFrameIcons, AreBuiltInIcons) {
    for (const ui::IconSize& i : ui::first_frame_icons()) {
        EXPECT_TRUE(is_builtin_icon(i.name)) << i.name;
        EXPECT_GT(i.size, 0) << i.name;
    }
}

}  // namespace
}  // namespace tamvex::testing
