// The dialogs against the local test server: a signed-in view with the seeded history, drawn in
// an offscreen window, keys and clicks through the window's own handlers.
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/layers/commands.h"
#include "app/layers/confirmation.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "client/app/app_fixture.h"
#include "client/ui/kit_themes.h"
#include "net/api_client.h"
#include "net/session_file.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"
#include "theme/kit_theme.h"
#include "theme/palette.h"
#include "ui/root_view.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QKeyEvent>

#include <algorithm>
#include <functional>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;

constexpr std::int64_t kRules = 103;  // server 1's first text channel, the own user's messages

class DialogsOnServer : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        tt::ensure_app();
        tfw::set_animations_suppressed(true);
        ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
        make_view();
        ASSERT_TRUE(run_until([&] {
            auto h = view->chat.histories.find(kRules);
            return view->session.phase == ClientPhase::Main && view->session.connected &&
                   view->session.reload_task && view->session.reload_task->done() &&
                   h != view->chat.histories.end() && h->second.loaded && !h->second.loading &&
                   side_tasks_done();
        })) << vdrm_test::describe(server.requests());
        tfw::WindowOptions options;
        options.bounds = QRect(0, 0, 1280, 800);
        // Shown and focused: the key focus moves between inputs and the canvas as it does on a desktop.
        options.show = true;
        options.focus = true;
        options.clock = nullptr;
        window = std::make_unique<tfw::Window>(
            std::move(options), [this](tfw::Window& w) { return ui::render_root_view(*view, w); });
        settle();
    }
    void TearDown() override {
        window.reset();
        AppFixture::TearDown();
    }
    void settle() {
        view->notify();
        window->notify();
        clock.run_posted();
        tt::settle(*window);
    }
    void enter(bool repeat) {
        window->flush();
        QKeyEvent ev(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", repeat);
        QApplication::sendEvent(window->widget(), &ev);
        settle();
    }
    std::size_t count(std::string_view method, std::string_view path) {
        std::size_t n = 0;
        for (const auto& r : server.requests_to(std::string(kApi) + std::string(path)))
            if (r.method == method) ++n;
        return n;
    }
    std::int64_t own_message() { return view->chat.histories.at(kRules).messages.back().id; }

    std::unique_ptr<tfw::Window> window;
};

TEST_F(DialogsOnServer, TheConfirmFrameDeletesOnceOnEnterAndNeverOnAHeldEnter) {
    const std::int64_t id = own_message();
    const std::string path = "/messages/" + std::to_string(id);
    confirm_delete_messages(*view, kRules, {id});
    settle();
    ASSERT_NE(tt::find(*window, "cf"), nullptr);
    for (int i = 0; i < 4; ++i) enter(true);
    EXPECT_EQ(count("DELETE", path), 0u);
    enter(false);
    enter(false);
    ASSERT_TRUE(run_until([&] { return count("DELETE", path) == 1 && clock.expected_posts() == 0; }));
    EXPECT_EQ(tt::find(*window, "cf"), nullptr);
    EXPECT_EQ(count("DELETE", path), 1u);
}

// The confirm frame's backdrop lies over every pixel below it: each pixel of a message text,
// glyphs and all, is the same pixel before it opened under 0x040203 at 72 %, in the dark and the
// light theme; the texts had ink of their own before.
TEST_F(DialogsOnServer, TheBackdropDimsEveryPixelOfTheMessageTextsUnderIt) {
    ThemeReset reset;
    for (const KitTheme& theme : {kKitThemes[0], kKitThemes[1]}) {
        SCOPED_TRACE(theme.name);
        use_theme(theme);
        apply_kit_theme();
        settle();
        std::vector<QRect> texts;
        std::function<void(const tfw::Node*)> walk = [&](const tfw::Node* n) {
            if (n->kind == tfw::Kind::Text && n->id.starts_with("msgsel-") && n->w > 0 && n->h > 0)
                texts.push_back(n->rect().toAlignedRect() & QRect(0, 36, 1280, 800 - 36));
            for (const tfw::Node* c = n->first; c; c = c->next) walk(c);
        };
        walk(window->root());
        ASSERT_GE(texts.size(), 5u);
        const QImage before = tt::render(*window).convertToFormat(QImage::Format_RGB32);
        confirm_delete_messages(*view, kRules, {own_message()});
        settle();
        ASSERT_NE(tt::find(*window, "cf"), nullptr);
        // The panel and its shadow lie over the backdrop.
        const QRectF panel = tt::bounds(*window, "cf").adjusted(-64, -64, 64, 64);
        const QImage after = tt::render(*window).convertToFormat(QImage::Format_RGB32);
        int checked = 0, inked = 0;
        for (const QRect& r : texts) {
            if (r.isEmpty() || panel.intersects(r)) continue;
            ++checked;
            const QRgb bg = before.pixel(r.topLeft());
            bool ink = false;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QRgb was = before.pixel(x, y), now = after.pixel(x, y);
                    ink |= std::abs(qGray(was) - qGray(bg)) > 60;
                    const int want[3] = {static_cast<int>(std::lround(0.28 * qRed(was) + 0.72 * 0x04)),
                                         static_cast<int>(std::lround(0.28 * qGreen(was) + 0.72 * 0x02)),
                                         static_cast<int>(std::lround(0.28 * qBlue(was) + 0.72 * 0x03))};
                    const int got[3] = {qRed(now), qGreen(now), qBlue(now)};
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_NEAR(got[ch], want[ch], 2) << "at " << x << "," << y;
                }
            inked += ink;
        }
        EXPECT_GE(checked, 5);
        EXPECT_EQ(inked, checked) << "a message text had no ink before the frame opened";
        close_modal(*view, "cf");
        settle();
        ASSERT_EQ(tt::find(*window, "cf"), nullptr);
    }
}

// Tab brings the ring to a dialog's button; Enter and Space press that button, not the dialog's
// own Enter: "Отмена" reached by Tab cancels, the delete button reached by Tab deletes once.
TEST_F(DialogsOnServer, EnterAndSpacePressTheButtonTheRingIsOn) {
    const std::int64_t id = own_message();
    const std::string path = "/messages/" + std::to_string(id);
    auto key = [&](Qt::Key k, const QString& text, bool repeat = false) {
        window->flush();
        QKeyEvent ev(QEvent::KeyPress, k, Qt::NoModifier, text, repeat);
        QApplication::sendEvent(window->widget(), &ev);
        settle();
    };
    auto ringed = [&] {
        const tfw::Node* n = window->find_key(window->focused_key());
        return window->focus_ring_shown() && n ? std::string(n->id) : std::string();
    };
    for (Qt::Key press : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(press == Qt::Key_Space ? "space" : "enter");
        confirm_delete_messages(*view, kRules, {id});
        settle();
        key(Qt::Key_Tab, "\t");
        ASSERT_EQ(ringed(), "cf-cancel");
        key(press, press == Qt::Key_Space ? " " : "\r");
        EXPECT_EQ(tt::find(*window, "cf"), nullptr);
        clock.run_posted();
        EXPECT_EQ(count("DELETE", path), 0u);
    }
    confirm_delete_messages(*view, kRules, {id});
    settle();
    key(Qt::Key_Tab, "\t");
    key(Qt::Key_Tab, "\t");
    ASSERT_EQ(ringed(), "cf-ok");
    EXPECT_EQ(tt::text_of(*window, "cf-ok"), "Удалить");
    key(Qt::Key_Space, " ");
    key(Qt::Key_Space, " ", true);
    ASSERT_TRUE(run_until([&] { return count("DELETE", path) == 1 && clock.expected_posts() == 0; }));
    EXPECT_EQ(tt::find(*window, "cf"), nullptr);
    EXPECT_EQ(count("DELETE", path), 1u);
}

// A direct-message target shows its partner's avatar, loaded from the avatar's address.
TEST_F(DialogsOnServer, TheForwardDialogAndTheMentionPopupShowAvatars) {
    const std::int64_t id = own_message();
    ASSERT_FALSE(view->social.dm_list.empty());
    open_forward_dialog(*view, kRules, {id});
    settle();
    const auto picture_in = [&](const tfw::Node* n) {
        std::function<const tfw::Node*(const tfw::Node*)> walk = [&](const tfw::Node* x) -> const tfw::Node* {
            if (x->kind == tfw::Kind::Image) return x;
            for (const tfw::Node* c = x->first; c; c = c->next)
                if (const tfw::Node* f = walk(c)) return f;
            return nullptr;
        };
        return n ? walk(n) : nullptr;
    };
    // Direct messages come first.
    const std::string row_id = "fwd-row-0";
    ASSERT_TRUE(tt::find(*window, row_id));
    ASSERT_TRUE(run_until([&] {
        settle();
        return picture_in(tt::find(*window, row_id)) != nullptr;
    }));
    // The avatar every list draws: 26 px square, its picture inside a 1 px frame in the palette's
    // border, not a round box of its own.
    const tfw::Node* pic = picture_in(tt::find(*window, row_id));
    EXPECT_NEAR(pic->w, 24, 0.5);
    EXPECT_NEAR(pic->h, 24, 0.5);
    const tfw::Style& av = tt::style(*window, "fwd-av-0");
    EXPECT_FALSE(av.radius.any());
    EXPECT_EQ(av.border_w, (tfw::Edges{1, 1, 1, 1}));
    EXPECT_EQ(av.border_color, palette().border);
    EXPECT_NEAR(tt::bounds(*window, "fwd-av-0").width(), 26, 0.5);

    // The mention popup shows the members' avatars as the member list does: the default picture for
    // a member without one.
    close_layer<ForwardDialog>(view->layers);
    set_composer_text_at_end(*view, "@");
    update_autocomplete(*view);
    settle();
    ASSERT_TRUE(tt::find(*window, "ac-it-0"));
    ASSERT_TRUE(run_until([&] {
        settle();
        return picture_in(tt::find(*window, "ac-it-0")) != nullptr;
    }));
    EXPECT_NEAR(picture_in(tt::find(*window, "ac-it-0"))->w, 26, 0.5);
}

// The composer asks to write to the partner by the name the header shows: the friend name once
// there is one, and the new one as soon as it is set.
TEST_F(DialogsOnServer, TheDirectMessagePlaceholderNamesThePartnerAsTheHeaderDoes) {
    ASSERT_FALSE(view->social.dm_list.empty());
    const Dm dm = view->social.dm_list.front();
    view->social.friend_aliases[dm.user.tid] = "Бобби";
    tt::click(*window, "rail-0");
    settle();
    tt::click(*window, "dm-" + std::to_string(dm.id));
    settle();
    ASSERT_EQ(view->servers.current_channel, dm.id);
    auto placeholder = [&] {
        return composer_input(*view).widget()->property("placeholderText").toString().toStdString();
    };
    EXPECT_EQ(tt::text_of(*window, "chat-title"), "Бобби");
    EXPECT_EQ(placeholder(), "Написать @\u2068Бобби\u2069");
    view->social.friend_aliases[dm.user.tid] = "Боб";
    settle();
    EXPECT_EQ(tt::text_of(*window, "chat-title"), "Боб");
    EXPECT_EQ(placeholder(), "Написать @\u2068Боб\u2069");
}

TEST_F(DialogsOnServer, TheForwardDialogSendsToTheClickedTargetAndReports) {
    const std::int64_t id = own_message();
    open_forward_dialog(*view, kRules, {id});
    settle();
    ASSERT_NE(tt::find(*window, "fwd"), nullptr);
    EXPECT_EQ(tt::text_of(*window, "fwd-preview-name").empty(), false);
    // Upper case (Cyrillic too) and spaces around the query do not matter.
    forward_search_input(*view).set_value("  ОБЩИЙ ");
    settle();
    ASSERT_NE(tt::find(*window, "fwd-row-0"), nullptr);
    EXPECT_EQ(tt::text_of(*window, "fwd-row-0"), "общий");
    server.clear_requests();
    // The post is held, so that the second click surely comes while it sends: a fast reply would
    // close the dialog under it.
    server.inject_fault("POST", std::string(kApi) + "/channels/", vdrm_test::Fault{.hold = "forward"});
    tt::click(*window, "fwd-row-0");
    settle();
    // A second click while it sends does nothing.
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/channels/", 1, std::chrono::seconds(5)));
    ASSERT_NE(tt::find(*window, "fwd-row-0"), nullptr);
    tt::click(*window, "fwd-row-0");
    settle();
    server.release("forward");
    ASSERT_TRUE(run_until([&] { return !find_layer<ForwardDialog>(view->layers); }))
        << vdrm_test::describe(server.requests());
    settle();
    std::size_t posts = 0;
    for (const auto& r : server.requests())
        if (r.method == "POST" && r.path.ends_with("/messages")) ++posts;
    EXPECT_EQ(posts, 1u) << vdrm_test::describe(server.requests());
    ASSERT_TRUE(view->status.status_text.has_value());
    EXPECT_EQ(*view->status.status_text, "Переслано в \u2068#общий\u2069");
    EXPECT_EQ(tt::find(*window, "fwd"), nullptr);
}

// A message in another conversation comes in between the press on a target and its release: that
// conversation goes to the top of the list, and the row under the pointer is now another one's. The
// release there forwards nowhere, rather than to whoever the row slid to.
TEST_F(DialogsOnServer, ATargetPressedAsTheListReordersForwardsNothingOnItsRelease) {
    constexpr std::int64_t kFirstDm = 1000000001, kSecondDm = 1000000002;
    ASSERT_GE(view->social.dm_list.size(), 2u);
    ASSERT_EQ(view->social.dm_list[0].id, kFirstDm);
    open_forward_dialog(*view, kRules, {own_message()});
    forward_search_input(*view).set_value("");
    settle();
    ASSERT_TRUE(tfw::tab_stop(tt::find(*window, "fwd-row-0"))) << "Tab reaches the rows";
    const QPointF at = tt::bounds(*window, "fwd-row-0").center();
    const std::string first_name = tt::text_of(*window, "fwd-row-0");
    server.clear_requests();
    tt::move_to(*window, at);
    tt::press_at(*window, at);
    Json event;
    server.with_model([&](vdrm_test::Model& m) {
        const Json msg = m.new_message(kSecondDm, "100000000000000003", "привет", QDateTime::currentMSecsSinceEpoch());
        m.messages[kSecondDm].push_back(msg);
        event = Json{{"t", "message_new"}, {"message", msg}};
    });
    server.hub().broadcast(event);
    ASSERT_TRUE(run_until([&] { return view->social.dm_list[0].id == kSecondDm; }));
    settle();
    ASSERT_NE(tt::text_of(*window, "fwd-row-0"), first_name) << "another conversation's row under the pointer";
    tt::release_at(*window, at);
    settle();
    ASSERT_TRUE(run_until([&] { return side_tasks_done(); }));
    for (const auto& r : server.requests())
        EXPECT_FALSE(r.method == "POST" && r.path.ends_with("/messages")) << r.path;
    EXPECT_NE(find_layer<ForwardDialog>(view->layers), nullptr);
}

// A forward that fails leaves its dialog open for another try, and its error stands in the toast:
// the toast keeps clear of the dialog's panel, which at the smallest window reaches its usual place,
// and goes back over the composer in the frame the dialog closes in, wherever the keys go back to
// (the composer's taking them asked for a second frame, which alone brought the toast back).
TEST_F(DialogsOnServer, AFailedForwardIsReadBelowTheDialogItLeavesOpen) {
    for (const bool composer_had_keys : {false, true}) {
        for (const QSize size : {QSize(940, 560), QSize(1280, 800)}) {
            SCOPED_TRACE(::testing::Message()
                         << size.width() << (composer_had_keys ? " composer" : " window"));
            window->widget()->resize(size);
            if (composer_had_keys)
                composer_input(*view).focus();
            else
                window->widget()->setFocus();
            settle();
            server.inject_fault(
                "POST", std::string(kApi) + "/channels/",
                vdrm_test::Fault{.status = 404, .body = R"({"message":"no such message"})", .times = 1});
            open_forward_dialog(*view, kRules, {own_message()});
            forward_search_input(*view).set_value("");
            settle();
            tt::click(*window, "fwd-row-0");
            ASSERT_TRUE(run_until([&] { return view->status.status_text.has_value(); }));
            settle();
            EXPECT_EQ(*view->status.status_text, "no such message (404)");
            ASSERT_NE(tt::find(*window, "fwd"), nullptr) << "the dialog stays";
            ASSERT_NE(tt::find(*window, "toast"), nullptr);
            const QRectF toast = tt::bounds(*window, "toast"), panel = tt::bounds(*window, "fwd");
            EXPECT_FALSE(toast.intersects(panel)) << "under the panel";
            EXPECT_LE(toast.bottom(), size.height());
            tt::key_focused(*window, Qt::Key_Escape);
            settle();
            ASSERT_EQ(tt::find(*window, "fwd"), nullptr);
            EXPECT_EQ(composer_input(*view).has_focus(), composer_had_keys);
            EXPECT_NEAR(tt::bounds(*window, "toast").bottom(), size.height() - 96, 0.5)
                << "back in its place";
            view->status.status_text.reset();
            settle();
        }
    }
}

TEST_F(DialogsOnServer, AForwardedMessageShowsTheSourceTextUnderItsForwardedLine) {
    constexpr std::int64_t kGeneral = 100;
    const Message source = view->chat.histories.at(kRules).messages.back();
    ASSERT_FALSE(source.content.empty());
    open_forward_dialog(*view, kRules, {source.id});
    forward_search_input(*view).set_value("общий");
    settle();
    tt::click(*window, "fwd-row-0");
    ASSERT_TRUE(run_until([&] { return !find_layer<ForwardDialog>(view->layers); }))
        << vdrm_test::describe(server.requests());
    open_channel(*view, kGeneral);
    const Message* copy = nullptr;
    ASSERT_TRUE(run_until([&] {
        auto h = view->chat.histories.find(kGeneral);
        if (h == view->chat.histories.end() || !h->second.loaded) return false;
        for (const Message& m : h->second.messages)
            if (m.fwd) copy = &m;
        return copy != nullptr;
    })) << vdrm_test::describe(server.requests());
    settle();
    EXPECT_EQ(copy->content, source.content);
    EXPECT_EQ(copy->fwd->id, source.id);
    EXPECT_EQ(copy->fwd->channel_id, kRules);
    ASSERT_NE(tt::find(*window, "fwd-h" + std::to_string(copy->id)), nullptr);
    EXPECT_EQ(tt::text_of(*window, "msgsel-" + std::to_string(copy->id) + "-0"), source.content);
}

// A forward sent gives the keys back to the composer, as a cancelled one does.
TEST_F(DialogsOnServer, ASentForwardGivesTheKeysBackToTheComposer) {
    const Message source = view->chat.histories.at(kRules).messages.back();
    tfw::TextInput& composer = composer_input(*view);
    composer.focus();
    for (int i = 0; i < 3; ++i) settle();
    ASSERT_TRUE(composer.has_focus());
    // Through the message's menu, as a user opens it.
    open_channel(*view, kRules);
    for (int i = 0; i < 3; ++i) settle();
    composer.focus();
    settle();
    const std::string body = "msgsel-" + std::to_string(source.id) + "-0";
    ASSERT_NE(tt::find(*window, body), nullptr);
    tt::click(*window, body, Qt::RightButton);
    settle();
    tt::click(*window, "mm-3");
    for (int i = 0; i < 3; ++i) settle();
    ASSERT_TRUE(find_layer<ForwardDialog>(view->layers));
    tt::type_focused(*window, "общий");
    settle();
    tt::click(*window, "fwd-row-0");
    ASSERT_TRUE(run_until([&] { return !find_layer<ForwardDialog>(view->layers); }))
        << vdrm_test::describe(server.requests());
    for (int i = 0; i < 4; ++i) settle();
    EXPECT_TRUE(composer.has_focus());
    tt::type_focused(*window, "да");
    EXPECT_TRUE(composer.value().ends_with("да")) << composer.value();
}

// Another user deletes a message while a layer over it is open: the delete confirmation, the
// forward dialog and the edit bar of that message alone close, the edit as Escape ends it (the draft
// from before it back in the composer); a layer of another message stays, and so does a
// confirmation or a forward of two messages, now for the one left: the confirmation's title counts
// one and its button deletes that one alone, where it said and sent two, and the forward forwards
// it, where it stopped at the deleted one with the server's refusal.
TEST_F(DialogsOnServer, ALayerOfADeletedMessageAloneClosesWhenAnotherUserDeletesIt) {
    ApiClient mine(server.base_url()), alice(server.base_url());
    mine.set_token(token);
    alice.set_token(server.add_account("100000000000000002", "alice"));
    auto loaded = [&](std::int64_t id) {
        const auto& list = view->chat.histories.at(kRules).messages;
        return std::ranges::any_of(list, [id](const Message& m) { return m.id == id; });
    };
    // An own message of the channel, once the view has it.
    auto post = [&](const std::string& text) -> std::int64_t {
        const auto reply = mine.send_json(
            HttpMethod::Post, "/channels/" + std::to_string(kRules) + "/messages", {{"content", text}});
        if (!reply || !reply->contains("message")) return 0;
        const std::int64_t id = (*reply)["message"]["id"].get<std::int64_t>();
        return run_until([&] { return loaded(id); }) ? id : 0;
    };
    auto delete_by_alice = [&](std::int64_t id) {
        ASSERT_TRUE(alice.send_json(HttpMethod::Delete, "/messages/" + std::to_string(id), Json::object()));
        ASSERT_TRUE(run_until([&] { return !loaded(id); }));
        settle();
    };
    tfw::TextInput& composer = composer_input(*view);
    struct Case {
        const char* what;
        const char* element;
        std::function<void(std::int64_t target, std::int64_t other)> open;
        std::function<bool()> open_now;
        bool both;  // the layer is of the target and the other message
        std::function<void(std::int64_t other)> then = {};  // of a layer that stays
    };
    const Case cases[] = {
        {"the delete confirmation", "cf",
         [&](std::int64_t t, std::int64_t) { confirm_delete_messages(*view, kRules, {t}); },
         [&] { return find_layer<DeleteConfirmation>(view->layers) != nullptr; }, false},
        {"the confirmation of two messages", "cf",
         [&](std::int64_t t, std::int64_t o) {
             confirm_delete_messages(*view, kRules, {t, o});
         },
         [&] { return find_layer<DeleteConfirmation>(view->layers) != nullptr; }, true,
         [&](std::int64_t o) {
             const DeleteConfirmation* c = find_layer<DeleteConfirmation>(view->layers);
             ASSERT_TRUE(c);
             EXPECT_EQ(c->title, "Удалить сообщение?");
             EXPECT_EQ(c->ids, std::vector<std::int64_t>{o});
             server.clear_requests();
             tt::click(*window, "cf-ok");
             ASSERT_TRUE(run_until([&] { return !loaded(o); })) << vdrm_test::describe(server.requests());
             const auto& sent = server.requests();
             EXPECT_TRUE(std::ranges::any_of(sent, [&](const auto& r) {
                 return r.method == "DELETE" && r.path.ends_with("/messages/" + std::to_string(o));
             })) << vdrm_test::describe(sent);
             EXPECT_FALSE(std::ranges::any_of(sent, [](const auto& r) { return r.path.ends_with("/messages/delete"); }));
         }},
        {"the forward dialog", "fwd",
         [&](std::int64_t t, std::int64_t) { open_forward_dialog(*view, kRules, {t}); },
         [&] { return find_layer<ForwardDialog>(view->layers) != nullptr; }, false},
        {"the forward dialog of two messages", "fwd",
         [&](std::int64_t t, std::int64_t o) { open_forward_dialog(*view, kRules, {t, o}); },
         [&] { return find_layer<ForwardDialog>(view->layers) != nullptr; }, true,
         [&](std::int64_t o) {
             const ForwardDialog* d = find_layer<ForwardDialog>(view->layers);
             ASSERT_TRUE(d);
             EXPECT_EQ(d->ids, std::vector<std::int64_t>{o});
             view->status.status_text.reset();
             tt::click(*window, "fwd-row-0");
             ASSERT_TRUE(run_until([&] { return view->status.status_text.has_value(); }))
                 << vdrm_test::describe(server.requests());
             EXPECT_TRUE(view->status.status_text->starts_with("Переслано в ")) << *view->status.status_text;
         }},
        {"the edit bar", "edit-bar",
         [&](std::int64_t t, std::int64_t) {
             composer.set_value("черновик");
             begin_edit_message(*view, kRules, t);
             settle();
             composer.set_value("правка, что не уйдёт");
         },
         [&] { return view->chat.edit_target.has_value(); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t target = post("цель " + std::to_string(++n));
        const std::int64_t other = post("другое " + std::to_string(n));
        ASSERT_TRUE(target && other);
        c.open(target, other);
        settle();
        ASSERT_TRUE(c.open_now());
        ASSERT_NE(tt::find(*window, c.element), nullptr);
        // A message the layer is not of leaves it open.
        const std::int64_t unrelated = post("рядом " + std::to_string(n));
        ASSERT_TRUE(unrelated);
        delete_by_alice(unrelated);
        EXPECT_TRUE(c.open_now());
        delete_by_alice(target);
        EXPECT_EQ(c.open_now(), c.both);
        EXPECT_EQ(tt::find(*window, c.element) != nullptr, c.both);
        if (c.element == std::string_view("edit-bar")) { EXPECT_EQ(composer.value(), "черновик"); }
        if (c.then) c.then(other);
        close_all_layers(view->layers);
        composer.set_value("");
        settle();
    }
}

TEST_F(DialogsOnServer, TheForwardSearchSurvivesAReopenAndAnEmptyResultSaysSo) {
    const std::int64_t id = own_message();
    open_forward_dialog(*view, kRules, {id});
    forward_search_input(*view).set_value("нет такого нигде");
    settle();
    EXPECT_EQ(tt::text_of(*window, "fwd-empty"), "Ничего не нашлось");
    close_modal(*view, "fwd");
    const auto& rows = view->chat.histories.at(kRules).messages;
    ASSERT_GE(rows.size(), 2u);
    open_forward_dialog(*view, kRules, {id, rows[rows.size() - 2].id});
    settle();
    EXPECT_EQ(forward_search_input(*view).value(), "нет такого нигде");
    EXPECT_NE(tt::find(*window, "fwd-empty"), nullptr);
    EXPECT_EQ(tt::text_of(*window, "fwd-preview-more"), "+1");
}

}  // namespace
}  // namespace tamvex::testing
