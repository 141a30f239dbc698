#include "app/chat/state.h"
#include "app/environment.h"
#include "app/layers/layer.h"
#include "app/picker/state.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "client/app/app_fixture.h"
#include "client/images/image_fixtures.h"
#include "client/ui/main_window_fixture.h"

#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/layers/commands.h"
#include "app/layers/confirmation.h"
#include "app/nav/commands.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/social/friend_requests.h"
#include "images/image_cache.h"
#include "net/session_file.h"
#include "prefs/prefs.h"
#include "sfx/player.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/text.h"
#include "theme/palette.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/rich_text_view.h"
#include "ui/main_window.h"
#include "ui/pickers/pickers.h"
#include "ui/window_options.h"
#include "util/utf8.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;
using vdrm_test::Json;

// A good 100 x 50 picture for the fixture's attachment, which starts as bytes no decoder takes.
std::string red_png() {
    return image_fixtures::png(100, 50, Qt::red);
}

constexpr std::int64_t kChannel = 100;
constexpr std::int64_t kFirstId = 5000;
constexpr int kCount = 120;

// Ids of the messages that carry something the tests look at (the newest 50 load first).
constexpr std::int64_t kReacted = kFirstId + 110, kFile = kFirstId + 112, kDeletedQuote = kFirstId + 109,
                       kQuoted = kFirstId + 113, kReply = kFirstId + 114, kOwnLast = kFirstId + 115,
                       kMarkup = kFirstId + 116, kSpoiler = kFirstId + 117, kMention = kFirstId + 118,
                       kHello = kFirstId + 119, kInvite = kFirstId + 108, kPicture = kFirstId + 107;

std::int64_t local_midnight_ms() {
    return QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch();
}

// 120 messages in "общий": two authors in runs of three, one a minute, across last midnight.
void seed_channel(vdrm_test::Model& m) {
    Json bot{{"tid", "777"}, {"login", "privet"}, {"display", "ПриветБот"}, {"avatar", ""}, {"role", ""},
             {"custom_status", ""}, {"roles", Json::array()}};
    m.servers[0]["members"].push_back(bot);
    auto& list = m.messages[kChannel];
    list.clear();
    const std::int64_t start = local_midnight_ms() - 60 * 60'000;
    for (int i = 0; i < kCount; ++i) {
        const std::string tid = (i / 3) % 2 ? "100000000000000002" : "100000000000000001";
        Json b = m.user_brief(tid);
        list.push_back(Json{{"id", kFirstId + i},
                            {"channel_id", kChannel},
                            {"author", tid},
                            {"login", b["login"]},
                            {"display", b["display"]},
                            {"avatar", ""},
                            {"content", "строка " + std::to_string(i)},
                            {"attachments", Json::array()},
                            {"created_at", start + i * 60'000}});
    }
    auto at = [&](std::int64_t id) -> Json& { return list[static_cast<std::size_t>(id - kFirstId)]; };
    for (std::int64_t id = kOwnLast + 1; id <= kHello; ++id) {
        Json b = m.user_brief("100000000000000002");
        at(id)["author"] = "100000000000000002";
        at(id)["login"] = b["login"];
        at(id)["display"] = b["display"];
    }
    at(kOwnLast)["author"] = "100000000000000001";
    at(kOwnLast)["login"] = "demo";
    at(kOwnLast)["display"] = "Демо";
    at(kOwnLast)["content"] = "моё сообщение";
    at(kHello)["content"] = "ПРИВЕТ всем";
    at(kInvite)["content"] = "https://vdrm.test/vendrimoor/invite/Abc123 заходи";
    at(kPicture)["attachments"] =
        Json::array({Json{{"file", "demo/pic.png"}, {"name", "pic.png"}, {"size", 9}}});
    m.files["demo/pic.png"] = {"not a png", "image/png"};
    for (Json& c : m.servers[0]["channels"])
        if (c["id"] == kChannel) c["topic"] = "Правила https://a.b/t";
    at(kMention)["content"] = "<@777> как дела";
    at(kSpoiler)["content"] = "||секрет https://a.b/c|| конец";
    at(kMarkup)["content"] = "**жирный** и `код`";
    at(kQuoted)["content"] = "исходник";
    at(kReply)["reply_to"] =
        Json{{"id", kQuoted}, {"author", "100000000000000001"}, {"display", "Демо"}, {"content", "исходник"}};
    at(kDeletedQuote)["reply_to"] = Json{{"id", 17}, {"author", "100000000000000001"}, {"deleted", true}};
    at(kFile)["content"] = "";
    at(kFile)["attachments"] = Json::array({Json{{"file", "demo/report.pdf"}, {"name", "отчёт.pdf"}, {"size", 12}}});
    m.files["demo/report.pdf"] = {"%PDF-1.4 test", "application/pdf"};
    at(kReacted)["reactions"] =
        Json::array({Json{{"e", "👍"}, {"r", Json::array({"100000000000000002"})}},
                     Json{{"e", std::string(300, 'x')}, {"r", Json::array({"100000000000000001"})}}});
}

class ChatViewTest : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        server.with_model(seed_channel);
        // What the chat's own commands ask of the server beside the built-in routes.
        for (const char* method : {"PATCH", "DELETE"})
            server.add_route(method, std::string(kApi) + "/messages/{id}",
                             [](const vdrm_test::Request&) { return vdrm_test::Response::json(Json::object()); });
        server.add_route("POST", std::string(kApi) + "/messages/{id}/react",
                         [](const vdrm_test::Request&) { return vdrm_test::Response::json(Json::object()); });
        ASSERT_TRUE(save_demo_session());
        open_main_window();
        settle();
        open_channel_at_rest(kChannel);
    }
    std::string id_of(std::string_view prefix, std::int64_t n) { return std::string(prefix) + std::to_string(n); }
    ChannelHistory& history() { return view->chat.histories.at(kChannel); }
    // The channel opened at rest after another one, its chat at its foot.
    void open_channel_at_its_foot() {
        open_channel_at_rest(vdrm_test::demo::kRules);
        open_channel_at_rest(kChannel);
        settle();
        ASSERT_TRUE(history().rows.at_bottom());
    }
    std::vector<vdrm_test::LoggedRequest> posts() {
        std::vector<vdrm_test::LoggedRequest> out;
        for (auto& r : server.requests_to(std::string(kApi) + "/channels/100/messages"))
            if (r.method == "POST") out.push_back(r);
        return out;
    }
    tfw::TextInput& composer() { return composer_input(*view); }
    // Key presses that carry any text (the test tool's typing knows only ASCII).
    void type_text(tfw::TextInput& in, std::string_view utf8) {
        in.focus();
        for (QChar c : QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(in.widget(), &press);
            QApplication::sendEvent(in.widget(), &release);
        }
    }
    void type_and_enter(std::string_view text) {
        composer().focus();
        tt::type(composer(), text);
        tt::key_input(composer(), Qt::Key_Return);
        settle();
    }
    // Brings a message's row into the list's view.
    void show_row(std::int64_t id) {
        for (int i = 0; i < 40 && !shown(id_of("msg", id)); ++i) {
            tt::wheel(win(), "chat-list", 400);
            settle();
        }
        ASSERT_TRUE(shown(id_of("msg", id))) << id;
    }
    // Brings a message's row into view and gives a point on the first word of its text, or none
    // when the text is not drawn.
    std::optional<QPointF> on_first_word(std::int64_t id) {
        show_row(id);
        const QRectF b = tt::bounds(win(), "msgsel-" + std::to_string(id) + "-0");
        if (b.isEmpty()) return std::nullopt;
        return QPointF(b.left() + 12, b.center().y());
    }
    // Scrolls until the element stands in the window below the header, where clicks reach it.
    void into_view(std::string_view id) {
        for (int i = 0; i < 20 && tt::bounds(win(), id).top() < 100; ++i) {
            tt::wheel(win(), "chat-list", 100);
            settle();
        }
        ASSERT_GE(tt::bounds(win(), id).top(), 100) << id;
    }
    // The first lines of two messages' texts, the first brought into view, with Ctrl+C bound as
    // the launch binds it.
    std::pair<QRectF, QRectF> texts_to_select(std::int64_t first, std::int64_t last) {
        const std::string a = "msgsel-" + std::to_string(first) + "-0", b = "msgsel-" + std::to_string(last) + "-0";
        show_row(first);
        into_view(a);
        win().bind_key("ctrl-c", "tamvex_text::CopySelection", "TamvexRoot");
        return {tt::bounds(win(), a), tt::bounds(win(), b)};
    }
    // The picture message's red picture loaded and in view (a failed load of it clicked again); its
    // element's id.
    std::string picture_in_view() {
        server.with_model([](vdrm_test::Model& m) { m.files["demo/pic.png"] = {red_png(), "image/png"}; });
        const std::string n = std::to_string(static_cast<std::uint64_t>(kPicture) << 8 | 1);
        const std::string picture = "img" + n, failed = "img-fail" + n;
        show_row(kPicture);
        EXPECT_TRUE(wait_framed([&] { return shown(failed) || shown(picture); }));
        if (shown(failed)) {
            into_view(failed);
            tt::click(win(), failed);
        }
        EXPECT_TRUE(wait_framed([&] { return shown(picture); }));
        into_view(picture);
        return picture;
    }
};

// The system's file dialog takes the keys while it is open and gives them back, on its close, to
// whatever held them when it opened: the composer, whose text stays where the user left it.
TEST_F(ChatViewTest, TheAttachDialogGivesTheKeysBackToTheComposer) {
    FilesPicked answer;
    view->chat.pick_files = [&](const OpenFilesRequest&, FilesPicked done) { answer = std::move(done); };
    composer().focus();
    tt::type(composer(), "draft");
    settle();
    ASSERT_TRUE(composer().has_focus() || !win().is_active());
    const bool active = win().is_active();
    tt::click(win(), "attach");
    settle();
    ASSERT_TRUE(answer) << "the dialog was asked for";
    EXPECT_EQ(win().widget()->window()->focusWidget(), composer().widget())
        << "the composer holds the keys as it opens";
    answer(std::vector<std::string>{});  // cancelled
    settle();
    EXPECT_EQ(composer().value(), "draft");
    EXPECT_EQ(win().widget()->window()->focusWidget(), composer().widget());
    if (active) { EXPECT_TRUE(composer().has_focus()); }
}

TEST_F(ChatViewTest, DayDividersAndGrouping) {
    ASSERT_EQ(history().messages.size(), 50u);
    // Runs of three by one author: the first of each run has a header, the next two do not.
    show_row(kFirstId + 111);
    EXPECT_TRUE(shown(id_of("author", kFirstId + 111)));   // kFile - 1: a run's head after the own message run
    EXPECT_TRUE(shown(id_of("author-av", kReply)));          // a reply always starts a group
    EXPECT_FALSE(shown(id_of("author", kMention)));          // 100000000000000002 again, a minute later
    EXPECT_FALSE(shown(id_of("author-av", kHello)));
    // The message at local midnight (index 60) opens a new day and a group; it is loaded after
    // older pages come in.
    for (int i = 0; i < 80 && !shown(id_of("msg", kFirstId + 60)); ++i) {
        tt::wheel(win(), "chat-list", 600);
        wait_framed([&] { return !history().loading; });
    }
    ASSERT_TRUE(shown(id_of("msg", kFirstId + 60)));
    EXPECT_TRUE(shown(id_of("author", kFirstId + 60)));
    const QRectF day = tt::bounds(win(), id_of("msg", kFirstId + 60));
    const QRectF before = tt::bounds(win(), id_of("msg", kFirstId + 59));
    // Divider block (24 + label + 8) and its 21 px gap stand between the rows.
    EXPECT_GT(day.top() - before.bottom(), 24 + 8 + 21);
}

TEST_F(ChatViewTest, AMessageDeletedWhileOfflineGoesAtTheReconnectAndTheViewStaysPut) {
    // Scrolled up from the end: the first row in view is the anchor.
    for (int i = 0; i < 3; ++i) {
        tt::wheel(win(), "chat-list", 240);
        settle();
    }
    ASSERT_FALSE(history().rows.at_bottom());
    ASSERT_GE(history().rows.first_visible(), 3u) << "no older page is asked for";
    const std::size_t first = history().rows.first_visible();
    const std::int64_t anchor = history().messages.at(first).id;
    const std::int64_t gone = anchor + 2;
    ASSERT_TRUE(shown(id_of("msg", gone)));
    const double anchor_top = tt::bounds(win(), id_of("msg", anchor)).top();

    // Neither the deletion nor a new message reaches the client: the socket is down meanwhile.
    const std::int64_t added = kFirstId + kCount;
    server.with_model([&](vdrm_test::Model& m) {
        auto& list = m.messages[kChannel];
        std::erase_if(list, [&](const Json& msg) { return msg["id"] == gone; });
        Json next = list.back();
        next["id"] = added;
        next["content"] = "пока вас не было";
        next["created_at"] = next["created_at"].get<std::int64_t>() + 60'000;
        list.push_back(next);
    });
    const std::size_t reloads = requests("/state");
    const std::size_t pages = requests("/channels/100/messages");
    server.hub().drop_sessions();
    ASSERT_TRUE(wait_framed([&] {
        return view->session.connected && requests("/state") > reloads &&
               requests("/channels/100/messages") > pages && view->session.reload_task &&
               view->session.reload_task->done() && side_tasks_done();
    }));
    EXPECT_EQ(view->chat.find_message(kChannel, gone), nullptr);
    EXPECT_FALSE(shown(id_of("msg", gone)));
    EXPECT_TRUE(shown(id_of("msg", gone - 1)));
    EXPECT_TRUE(shown(id_of("msg", gone + 1)));
    EXPECT_NE(view->chat.find_message(kChannel, added), nullptr);
    EXPECT_NE(view->chat.find_message(kChannel, kFirstId + kCount - 50), nullptr)
        << "older than the page: kept";
    EXPECT_EQ(history().messages.size(), 50u);
    EXPECT_DOUBLE_EQ(tt::bounds(win(), id_of("msg", anchor)).top(), anchor_top) << "the view did not move";
}

TEST_F(ChatViewTest,
       AChannelEmptiedWhileOfflineShowsEmptyAfterTheReconnectButAnUnreadableReplyChangesNothing) {
    auto reconnect = [&] {
        const std::size_t reloads = requests("/state");
        const std::size_t pages = requests("/channels/100/messages");
        server.hub().drop_sessions();
        return wait_framed([&] {
            return view->session.connected && requests("/state") > reloads &&
                   requests("/channels/100/messages") > pages && view->session.reload_task &&
                   view->session.reload_task->done() && side_tasks_done();
        });
    };
    server.with_model([&](vdrm_test::Model& m) { m.messages[kChannel].clear(); });
    // First the reply after the reconnect cannot be read: what is held stays.
    for (const char* body : {"not json", R"({"messages":"nope"})"}) {
        SCOPED_TRACE(body);
        server.inject_fault("GET", std::string(kApi) + "/channels/100/messages",
                            vdrm_test::Fault{.status = 200, .body = body});
        ASSERT_TRUE(reconnect());
        server.clear_faults();
        EXPECT_EQ(history().messages.size(), 50u);
        EXPECT_TRUE(shown(id_of("msg", kHello)));
    }
    // Then it is read, and the channel is empty.
    ASSERT_TRUE(reconnect());
    settle();
    EXPECT_TRUE(history().messages.empty());
    EXPECT_FALSE(shown(id_of("msg", kHello)));
    EXPECT_FALSE(shown("chat-list"));
    auto texts = [](auto&& self, const tfw::Node* n) -> std::string {
        std::string out = n->kind == tfw::Kind::Text ? std::string(n->text) + "\n" : "";
        for (const tfw::Node* c = n->first; c; c = c->next) out += self(self, c);
        return out;
    };
    const tfw::Node* body = tt::find(win(), "chat-body");
    ASSERT_TRUE(body);
    EXPECT_NE(texts(texts, body).find("Первым напиши сюда"), std::string::npos) << texts(texts, body);
}

// A text longer than a message may show is cut with a note; the message keeps it whole, and the
// note copies it whole. One at the limit shows whole.
TEST_F(ChatViewTest, ATextTooLongToShowIsCutWithANoteAndCopiedWhole) {
    auto repeated = [](std::string_view part, std::size_t chars) {
        std::string out;
        for (std::size_t n = utf8_count(part), count = 0; count + n <= chars; count += n) out += part;
        return out;
    };
    auto occurrences = [](std::string_view text, std::string_view part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    std::string at_limit = repeated("слово ", ui::kShownChars);
    while (utf8_count(at_limit) < ui::kShownChars) at_limit += "ы";
    ASSERT_EQ(utf8_count(at_limit), ui::kShownChars);
    const std::string too_long = repeated("**слово** <@777> ", 300'000) + " КОНЕЦ";
    server.with_model([&](vdrm_test::Model& m) {
        for (Json& msg : m.messages[kChannel]) {
            if (msg["id"] == kHello) msg["content"] = too_long;
            if (msg["id"] == kOwnLast) msg["content"] = at_limit;
        }
    });
    refresh_open_channel(*view);
    ASSERT_TRUE(wait_framed([&] { return view->chat.find_message(kChannel, kHello)->content == too_long; }));

    show_row(kOwnLast);
    EXPECT_EQ(tt::text_of(win(), "msgsel-" + std::to_string(kOwnLast) + "-0"), at_limit);
    EXPECT_FALSE(shown(id_of("msgcut-", kOwnLast)));

    show_row(kHello);
    const std::string hello = std::to_string(kHello);
    const std::string shown_text = tt::text_of(win(), "msgsel-" + hello + "-0");
    EXPECT_EQ(utf8_count(shown_text), ui::kShownChars);
    EXPECT_TRUE(shown_text.starts_with("слово @")) << "the marks and mentions of the part shown still count";
    EXPECT_EQ(tt::text_of(win(), "msgcut-" + hello), "Сообщение слишком длинное: показано только начало");
    // The note under the long text: scrolled up into the list's view.
    for (int i = 0; i < 40 && tt::bounds(win(), "msgcut-copy-" + hello).bottom() >
                                  tt::bounds(win(), "chat-list").bottom();
         ++i) {
        tt::wheel(win(), "chat-list", -200);
        settle();
    }
    tt::click(win(), "msgcut-copy-" + hello);
    settle();
    EXPECT_EQ(view->status.status_text, "Текст скопирован");
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_TRUE(copied.ends_with(" КОНЕЦ"));
    EXPECT_EQ(occurrences(copied, "**слово**"), occurrences(too_long, "**слово**"));
    EXPECT_EQ(view->chat.find_message(kChannel, kHello)->content, too_long) << "the message is kept whole";
}

TEST_F(ChatViewTest, SpoilerRevealsOnClickAndNothingInsideIsALink) {
    show_row(kSpoiler);
    const std::string sel = "msgsel-" + std::to_string(kSpoiler) + "-0";
    ASSERT_TRUE(shown(sel));
    const QRectF b = tt::bounds(win(), sel);
    // The link inside the hidden spoiler: a click there only reveals.
    tt::click_at(win(), QPointF(b.left() + 80, b.center().y()));
    settle();
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(view->chat.revealed_spoilers.contains({kSpoiler, 0}));
    // Shown now: the link is a link.
    tt::click_at(win(), QPointF(b.left() + 80, b.center().y()));
    settle();
    EXPECT_EQ(opened, std::vector<std::string>{"https://a.b/c"});
}

// The completion puts the login in the composer; the send turns it into the member's token, and
// the row draws it as a mention again.
TEST_F(ChatViewTest, ACompletedMentionIsSentAsATokenAndDrawnAsAMention) {
    server.clear_requests();
    type_text(composer(), "Привет @При");
    settle();
    ASSERT_TRUE(shown("ac-it-0"));
    tt::key_input(composer(), Qt::Key_Return);
    settle();
    EXPECT_EQ(composer().value(), "Привет @privet ");
    type_text(composer(), "как дела?");
    tt::key_input(composer(), Qt::Key_Return);
    settle();
    ASSERT_TRUE(wait_framed([&] { return !posts().empty(); }));
    EXPECT_EQ(Json::parse(posts().front().body), Json({{"content", "Привет <@777> как дела?"}}));
    std::int64_t id = 0;
    ASSERT_TRUE(wait_framed([&] {
        for (const Message& m : history().messages)
            if (m.content == "Привет <@777> как дела?") id = m.id;
        return id != 0;
    })) << history().messages.back().content;
    show_row(id);
    const std::string sel = "msgsel-" + std::to_string(id) + "-0";
    ASSERT_TRUE(shown(sel));
    // The member's name in place of the token, as only a mention is drawn.
    EXPECT_NE(tt::text_of(win(), sel).find("ПриветБот"), std::string::npos) << tt::text_of(win(), sel);
}

// A message's text stays the element a double-click's second press lands on, whatever its first
// press changed in the row: the word is selected.
TEST_F(ChatViewTest, ADoubleClickOnAMessageSelectsAWord) {
    const std::optional<QPointF> word = on_first_word(kHello);
    ASSERT_TRUE(word);
    const QPointF at = *word;
    tt::move_to(win(), at);
    settle();
    tt::click_at(win(), at);
    settle();
    win().flush();
    QMouseEvent e(QEvent::MouseButtonDblClick, at, win().widget()->mapToGlobal(at), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win().widget(), &e);
    tt::release_at(win(), at);
    settle();
    EXPECT_EQ(win().selected_text(), "ПРИВЕТ");
}

TEST_F(ChatViewTest, AMentionClickOpensThatUsersProfileCardAtThePointer) {
    const std::optional<QPointF> word = on_first_word(kMention);
    ASSERT_TRUE(word);
    const QPointF at = *word;
    tt::click_at(win(), at);
    settle();
    ASSERT_TRUE(view->social.profile_card.has_value());
    EXPECT_EQ(view->social.profile_card->user_id, "777");
    EXPECT_EQ(view->social.profile_card->brief.tid, "777");
    EXPECT_NEAR(view->social.profile_card->x, at.x() - 8, 1.0);
    EXPECT_TRUE(opened.empty());
}

TEST_F(ChatViewTest, TheAuthorsAvatarAndNameOpenTheProfileCard) {
    for (const char* prefix : {"author-av", "author"}) {
        show_row(kReply);
        const QRectF b = tt::bounds(win(), id_of(prefix, kReply));
        ASSERT_FALSE(b.isEmpty()) << prefix;
        tt::click_at(win(), b.center());
        settle();
        ASSERT_TRUE(shown("uprof")) << prefix;
        EXPECT_EQ(view->social.profile_card->brief.tid, "100000000000000001") << prefix;
        std::string drawn;
        auto walk = [&](auto&& self, const tfw::Node* n) -> void {
            if (!n) return;
            drawn += n->text;
            for (const tfw::Node* c = n->first; c; c = c->next) self(self, c);
        };
        walk(walk, tt::find(win(), "uprof"));
        EXPECT_NE(drawn.find("Демо"), std::string::npos) << prefix << ": " << drawn;
        close_profile_card(*view);
        clock.advance(std::chrono::seconds(1));  // the next press is no double press
        settle();
    }
}

// Vera has no connection open, so the member list has her away; her card, whose profile the server
// answers with her presence, says the same rather than the status she chose.
TEST_F(ChatViewTest, AMemberWithNoConnectionIsAwayOnHerCardAsInTheList) {
    ASSERT_TRUE(shown("mem-100000000000000004"));
    tt::click(win(), "mem-100000000000000004");
    ASSERT_TRUE(wait([&] { return view->social.profile_card && view->social.profile_card->profile; }));
    settle();
    ASSERT_TRUE(shown("uprof-dot"));
    EXPECT_EQ(tfw::to_argb(tt::style(win(), "uprof-dot").bg.a), tfw::to_argb(presence_color("offline")));
}

TEST_F(ChatViewTest, WindowKeysCloseTheCardAndTheSearchFindTheSearchAndMoveTheFocus) {
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    settle();
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = {}) {
        tt::key_focused(win(), k, m);
        settle();
    };
    // Escape closes the profile card.
    show_row(kReply);
    tt::click(win(), id_of("author-av", kReply));
    settle();
    ASSERT_TRUE(shown("uprof"));
    key(Qt::Key_Escape);
    EXPECT_FALSE(shown("uprof"));
    // Ctrl+F from wherever the focus is opens the search with the keys in its input.
    for (QWidget* start : {static_cast<QWidget*>(win().widget()), composer().widget()}) {
        start->setFocus();
        key(Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(shown("chat-search"));
        tt::type_focused(win(), "xyz");
        settle();
        EXPECT_EQ(chat_search_input(*view).value(), "xyz");
        // Escape closes it, also from inside its input.
        key(Qt::Key_Escape);
        EXPECT_FALSE(shown("chat-search"));
    }
    // Tab walks from the composer to the next control and draws its ring; Shift+Tab comes back.
    composer().focus();
    settle();
    key(Qt::Key_Tab);
    EXPECT_TRUE(win().focus_ring_shown());
    EXPECT_NE(win().widget()->focusWidget(), composer().widget());
    const tfw::Node* ring = win().find_key(win().focused_key());
    ASSERT_TRUE(ring);
    EXPECT_TRUE(tfw::tab_stop(ring)) << ring->id;
    const QImage img = tt::render(win());
    const QColor edge = img.pixelColor(int(ring->x + ring->w / 2), int(ring->y) - 1);
    const QColor inside_bg = img.pixelColor(int(ring->x + ring->w / 2), int(ring->y) - 6);
    EXPECT_NE(edge.rgb(), inside_bg.rgb()) << "the ring is drawn round " << ring->id;
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(win().widget()->focusWidget(), composer().widget());
    EXPECT_EQ(composer().value(), "") << "Tab types nothing into the composer";
}

// Ctrl+F is the chat's: over a dialog, the lightbox or the server editor it does not open the
// search behind them, where it would wait, empty, for the layer to go.
TEST_F(ChatViewTest, CtrlFOverALayerCoveringTheChatLeavesTheSearchClosed) {
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    settle();
    const std::int64_t lounge = *view->servers.current_server;
    const std::vector<std::pair<const char*, std::function<void()>>> openers = {
        {"dlg", [&] { open_create_channel_dialog(*view, lounge, "text", std::nullopt); }},
        {"lightbox",
         [&] { open_lightbox(*view, server.base_url() + std::string(kApi) + "/files/demo/pic.png"); }},
        {"ed-content", [&] { open_server_editor(*view, lounge, 0); }},
    };
    for (const auto& [panel, open] : openers) {
        composer().focus();
        open();
        view->notify();
        // The loads of the still broken picture (the row's, the lightbox's) end here: one landing
        // after the picture is mended below would leave its size failed for good.
        ASSERT_TRUE(wait_framed([&] { return shown(panel) && view->images->loading_count() == 0; })) << panel;
        tt::key_focused(win(), Qt::Key_F, Qt::ControlModifier);
        settle();
        EXPECT_FALSE(shown("chat-search")) << panel;
        EXPECT_FALSE(view->chat.chat_search_query) << panel;
        tt::key_focused(win(), Qt::Key_Escape);
        settle();
        ASSERT_FALSE(shown(panel)) << panel;
        EXPECT_FALSE(shown("chat-search")) << panel;
    }
    // The lightbox opened by a press on the picture: the keys are then the chat's own, not the
    // composer's.
    const std::string picture = picture_in_view();
    ASSERT_FALSE(HasFailure());
    tt::click(win(), picture);
    ASSERT_TRUE(wait_framed([&] { return shown("lb-img"); }));
    tt::key_focused(win(), Qt::Key_F, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(view->chat.chat_search_query) << "over the lightbox opened from the picture";
    tt::key_focused(win(), Qt::Key_Escape);
    settle();
    ASSERT_FALSE(shown("lightbox"));
    EXPECT_FALSE(shown("chat-search"));
    // With the layer gone the key is the chat's again.
    composer().focus();
    tt::key_focused(win(), Qt::Key_F, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(shown("chat-search"));
}

// A channel's row clicked while a wheel step still glides over the chat opens that channel at its
// foot: the rest of the glide, meant for the chat left, does not scroll the one opened (the list
// has the same id in every channel), which would then stand off its foot and not follow new
// messages. So does the channel the client opens in place of the open one another admin deleted.
TEST_F(ChatViewTest, AChannelOpenedDuringAWheelsGlideOpensAtItsFoot) {
    win().widget()->show();
    settle();
    // The wheel's steps glide only while animations run.
    tfw::set_animations_suppressed(false);
    struct Suppressed {
        ~Suppressed() { tfw::set_animations_suppressed(true); }
    } put_back;
    struct Case {
        const char* what;
        std::function<void()> switch_view;
    } const cases[] = {
        {"a click on another channel's row",
         [&] { tt::click(win(), "ch-" + std::to_string(vdrm_test::demo::kRules)); }},
        {"the open channel deleted by another admin",
         [&] { view->dispatch_server_event(Json{{"t", "channel_deleted"}, {"channel_id", kChannel}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_channel_at_its_foot();
        if (HasFatalFailure()) return;
        tt::wheel_notches(win(), "chat-list", 1);
        c.switch_view();
        const std::int64_t opened = view->servers.current_channel.value_or(0);
        ASSERT_NE(opened, kChannel);
        ASSERT_NE(opened, 0);
        const auto since = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_framed(
            [&] { return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(400); }));
        EXPECT_TRUE(view->chat.histories.at(opened).rows.at_bottom()) << "the glide scrolled the channel opened";
    }
}

// A double click on a picture leaves it open in the lightbox: the second press lands on the
// lightbox the first click opened, and is no click there to close it again. A click of its own on
// the backdrop then closes it.
TEST_F(ChatViewTest, ADoubleClickOnAPictureLeavesItOpenInTheLightbox) {
    win().widget()->show();
    settle();
    const std::string picture = picture_in_view();
    ASSERT_FALSE(HasFailure());
    tt::double_click(win(), picture);
    settle();
    ASSERT_TRUE(wait_framed([&] { return shown("lb-img"); })) << "the second click closed the lightbox";
    tt::click_at(win(), tt::bounds(win(), "lightbox").topLeft() + QPointF(12, 12));
    settle();
    EXPECT_FALSE(shown("lightbox"));
}

// A picture wider than the chat column is shown scaled down to the column, its ratio kept, so
// that nothing of it runs under the list's scroll bar; one that fits keeps its own size.
TEST_F(ChatViewTest, APictureWiderThanTheChatColumnIsScaledDownToIt) {
    win().widget()->show();
    settle();
    server.with_model([](vdrm_test::Model& m) {
        m.files["demo/pic.png"] = {image_fixtures::png(640, 320, Qt::red), "image/png"};
    });
    const std::string n = std::to_string(static_cast<std::uint64_t>(kPicture) << 8 | 1);
    const std::string picture = "img" + n, failed = "img-fail" + n;
    struct Case {
        int w, h;
        bool narrow;  // the column is narrower than the picture
    };
    for (const Case c : {Case{1280, 800, false}, Case{940, 560, true}, Case{1280, 800, false}}) {
        const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
        win().widget()->resize(c.w, c.h);
        settle();
        show_row(kPicture);
        ASSERT_TRUE(wait_framed([&] { return shown(failed) || shown(picture); })) << at;
        if (shown(failed)) {
            into_view(failed);
            tt::click(win(), failed);
            ASSERT_TRUE(wait_framed([&] { return shown(picture); })) << at;
        }
        const tfw::Node* box = tt::find(win(), picture);
        ASSERT_TRUE(box && box->parent) << at;
        const QRectF b = tt::bounds(win(), picture), px = tt::bounds(win(), "img-px" + n);
        const QRectF column = box->parent->rect(), list = tt::bounds(win(), "chat-list");
        ASSERT_EQ(column.width() < 422, c.narrow) << at << ": a column of " << column.width();
        EXPECT_NEAR(b.width(), std::min(422.0, column.width()), 0.5) << at;  // fitted into 420 x 320 first
        EXPECT_LE(b.right(), column.right() + 0.5) << at;
        EXPECT_LE(b.right(), list.right() - 12) << at << ": clear of the scroll bar";
        EXPECT_NEAR(px.width() / px.height(), 2.0, 0.02) << at << ": the ratio is kept";
        EXPECT_NEAR(b.height(), px.height() + 2, 0.5) << at;
    }
}

// The search is the chat column's: a voice stage has no bar, so Ctrl+F there opens nothing, and a
// search opened in one channel is not waiting, open, in the next.
TEST_F(ChatViewTest, CtrlFSearchStaysWithTheChannelItWasOpenedIn) {
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    settle();
    auto ctrl_f = [&] {
        tt::key_focused(win(), Qt::Key_F, Qt::ControlModifier);
        settle();
    };
    open_voice_channel(*view, vdrm_test::demo::kChatter, false);
    settle();
    ctrl_f();
    EXPECT_FALSE(view->chat.chat_search_query) << "Ctrl+F on the voice stage";
    open_channel(*view, kChannel);
    settle();
    EXPECT_FALSE(shown("chat-search")) << "the text channel after the voice stage";
    // The first Ctrl+F there opens the bar and what follows goes into it, not into the composer.
    composer().focus();
    ctrl_f();
    ASSERT_TRUE(shown("chat-search"));
    tt::type_focused(win(), "xyz");
    settle();
    EXPECT_EQ(chat_search_input(*view).value(), "xyz");
    EXPECT_EQ(composer().value(), "");
    // Every way to another channel leaves the search behind, text and all.
    const std::vector<std::pair<const char*, std::function<void()>>> away = {
        {"another text channel", [&] { open_channel(*view, vdrm_test::demo::kMemes); }},
        {"the voice stage", [&] { open_voice_channel(*view, vdrm_test::demo::kChatter, false); }},
        {"another server", [&] { open_server_view(*view, vdrm_test::demo::kGames); }},
        {"home", [&] { open_server_view(*view, std::nullopt); }},
    };
    for (const auto& [where, go] : away) {
        open_channel(*view, kChannel);
        settle();
        if (!shown("chat-search")) ctrl_f();
        ASSERT_TRUE(shown("chat-search")) << where;
        tt::type_focused(win(), "ab");
        settle();
        go();
        settle();
        EXPECT_FALSE(view->chat.chat_search_query) << where;
        open_channel(*view, kChannel);
        settle();
        EXPECT_FALSE(shown("chat-search")) << where;
        EXPECT_EQ(chat_search_input(*view).value(), "") << where;
    }
}

TEST_F(ChatViewTest, TypingPlaysTheKeySoundsWhenTheyAreOn) {
    std::vector<std::string> clips;
    const_cast<AppEnvironment&>(view->env()).play_sound = [&](const SfxRequest& r) {
        clips.emplace_back(r.clip.name);
    };
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    composer().focus();
    settle();
    auto press = [&](Qt::Key k, const QString& t) {
        tt::key_focused(win(), k, {}, t);
        clock.advance(std::chrono::milliseconds(50));
        settle();
    };
    press(Qt::Key_A, "a");
    EXPECT_TRUE(clips.empty()) << "off until the preference is on";
    set_pref_value(view->prefs.prefs, {"sfx", "keys"}, true);
    press(Qt::Key_A, "a");
    press(Qt::Key_Space, " ");
    press(Qt::Key_Backspace, "");
    press(Qt::Key_unknown, QString::fromUtf8("ж"));
    press(Qt::Key_A, "a");
    tt::key_focused(win(), Qt::Key_A, Qt::ControlModifier);  // no sound with Ctrl
    settle();
    ASSERT_EQ(clips.size(), 5u);
    auto ends = [](const std::string& s, std::string_view tail) { return s.ends_with(tail); };
    EXPECT_TRUE(ends(clips[1], "/space")) << clips[1];
    EXPECT_TRUE(ends(clips[2], "/back")) << clips[2];
    for (std::size_t i : {0u, 3u, 4u}) EXPECT_NE(clips[i].find("/k"), std::string::npos) << clips[i];
    EXPECT_EQ(composer().value(), "aaжa") << "the keys still type";
}

TEST_F(ChatViewTest, AnInviteLinkInATextOpensTheJoinDialogWithItsCode) {
    show_row(kInvite);
    const std::string sel = "msgsel-" + std::to_string(kInvite) + "-0";
    into_view(sel);
    const QRectF b = tt::bounds(win(), sel);
    tt::click_at(win(), QPointF(b.left() + 20, b.center().y()));
    settle();
    ASSERT_TRUE(shown("dlg"));
    EXPECT_TRUE(opened.empty()) << "an invite stays in the client";
    EXPECT_NE(dialog_input(*view).value().find("/vendrimoor/invite/Abc123"), std::string::npos)
        << dialog_input(*view).value();
}

TEST_F(ChatViewTest, TheHeadersTopicOpensTheTopicDialogWithItsLinks) {
    ASSERT_TRUE(shown("chat-desc"));
    tt::click(win(), "chat-desc");
    settle();
    ASSERT_TRUE(shown("topic-text"));
    const QRectF box = tt::bounds(win(), "topic-text");
    EXPECT_GT(box.width(), 0);
    EXPECT_TRUE(opened.empty());
    // The address in the topic is a link: a click there opens it.
    const QFontMetricsF fm(tfw::make_font(tt::style(win(), "topic-text")));
    const float link_x = float(box.left() + fm.horizontalAdvance("Правила ") + 10);
    tt::click_at(win(), QPointF(link_x, box.top() + 8));
    settle();
    EXPECT_EQ(opened, std::vector<std::string>{"https://a.b/t"});
}

TEST_F(ChatViewTest, ScrollingToTheTopAsksOneOlderPageAndKeepsTheAnchorRow) {
    server.clear_requests();
    server.inject_fault("GET", std::string(kApi) + "/channels/100/messages", {.hold = "older", .times = 1});
    for (int i = 0; i < 40 && !history().loading; ++i) {
        tt::wheel(win(), "chat-list", 300);
        settle();
    }
    ASSERT_TRUE(history().loading);
    settle();  // the frame the request asked for
    EXPECT_TRUE(shown("older-pill"));
    for (int i = 0; i < 5; ++i) {
        tt::wheel(win(), "chat-list", 300);
        settle();
    }
    // The first loaded message is at the top: the day's divider and a group head stand above it.
    const std::int64_t anchor = history().messages[history().rows.first_visible()].id;
    ASSERT_EQ(anchor, kFirstId + 70);
    EXPECT_TRUE(shown(id_of("author", anchor)));
    const std::string line = "msgsel-" + std::to_string(anchor) + "-0";
    const float top = static_cast<float>(tt::bounds(win(), line).top());
    server.release("older");
    ASSERT_TRUE(wait_framed([&] { return !history().loading; }));
    EXPECT_EQ(history().messages.size(), 100u);
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/channels/100/messages").size(), 1u);
    // Its text keeps its place to the pixel while the older page goes in above it ...
    EXPECT_FLOAT_EQ(static_cast<float>(tt::bounds(win(), line).top()), top);
    // ... and the message before it, the same day and author a minute earlier, takes the divider
    // and the head away: it is a continuation now.
    EXPECT_FALSE(shown(id_of("author", anchor)));
    ASSERT_TRUE(shown(id_of("msg", anchor - 1)));
    // Only the row's own 4 px stand between them: neither a divider nor the 17 px gap of a new group.
    EXPECT_LT(tt::bounds(win(), id_of("msg", anchor)).top() - tt::bounds(win(), id_of("msg", anchor - 1)).bottom(), 17);
    EXPECT_FALSE(shown("older-pill"));
}

TEST_F(ChatViewTest, SearchMatchesTheShownTextAndDimsTheRest) {
    composer().focus();
    tt::key_input(composer(), Qt::Key_F, Qt::ControlModifier);
    settle();
    ASSERT_TRUE(shown("chat-search"));
    EXPECT_EQ(tt::text_of(win(), "search-count"), "Введите 2+ символа");
    // The empty field shows what it searches.
    EXPECT_EQ(chat_search_input(*view).widget()->property("placeholderText").toString().toStdString(),
              "Поиск по чату…");
    // Below two characters nothing is dimmed, and one emoji is one character (two in UTF-16).
    for (const char* one : {"П", "😀"}) {
        tfw::TextInput& in = chat_search_input(*view);
        in.set_value("");
        // Typed as one key, as an emoji arrives from the keyboard.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8(one));
        QApplication::sendEvent(in.widget(), &press);
        ASSERT_EQ(in.value(), one);
        settle();
        EXPECT_EQ(tt::text_of(win(), "search-count"), "Введите 2+ символа") << one;
        EXPECT_FLOAT_EQ(tt::style(win(), id_of("msg", kSpoiler)).opacity, 1.f) << one;
    }
    chat_search_input(*view).set_value("");
    type_text(chat_search_input(*view), "П");
    type_text(chat_search_input(*view), "РИВЕТ");
    settle();
    // "ПРИВЕТ всем" and "<@777> как дела", which shows as "@ПриветБот как дела".
    EXPECT_EQ(tt::text_of(win(), "search-count"), "2 найдено");
    EXPECT_FLOAT_EQ(tt::style(win(), id_of("msg", kHello)).opacity, 1.f);
    EXPECT_FLOAT_EQ(tt::style(win(), id_of("msg", kMention)).opacity, 1.f);
    EXPECT_FLOAT_EQ(tt::style(win(), id_of("msg", kSpoiler)).opacity, 0.18f);
    tt::click(win(), "search-close");
    settle();
    EXPECT_FALSE(shown("chat-search"));
    EXPECT_FLOAT_EQ(tt::style(win(), id_of("msg", kSpoiler)).opacity, 1.f);
}

TEST_F(ChatViewTest, ReconnectBannerFollowsTheConnectionError) {
    ASSERT_TRUE(wait_framed([&] { return view->session.connected; }));
    EXPECT_FALSE(shown("reconnect-banner"));
    view->session.connected = false;
    view->session.connection_lost_reason = "";
    view->notify();
    settle();
    EXPECT_EQ(tt::text_of(win(), "reconnect-text"), "Подключение к серверу…");
    view->session.connection_lost_reason = "таймаут";
    view->notify();
    settle();
    EXPECT_EQ(tt::text_of(win(), "reconnect-text"), "Нет связи с сервером — переподключаемся (таймаут)");
}

TEST_F(ChatViewTest, TypingAndEnterPostsTheText) {
    server.clear_requests();
    type_and_enter("hi");
    ASSERT_TRUE(wait_framed([&] { return !posts().empty(); }));
    EXPECT_EQ(Json::parse(posts().front().body), Json({{"content", "hi"}}));
    EXPECT_EQ(composer().value(), "");
    // The reply and the socket's event both bring the message: it is held once.
    auto count_hi = [&] {
        return std::count_if(history().messages.begin(), history().messages.end(),
                             [](const Message& m) { return m.content == "hi"; });
    };
    ASSERT_TRUE(wait_framed([&] { return count_hi() == 1; }));
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(count_hi(), 1);
}

// Ten emoji overflow the popup's 340 px: the arrow keys keep the lit row in view, and a new token's
// list opens at its top however far the wheel had moved the last one.
TEST_F(ChatViewTest, TheCompletionListFollowsItsHighlightAndOpensAtItsTop) {
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    settle();
    composer().focus();
    settle();
    auto key = [&](Qt::Key k) {
        tt::key_focused(win(), k);
        settle();
    };
    auto in_view = [&](std::size_t i) {
        const QRectF pop = tt::bounds(win(), "ac-pop"), row = tt::bounds(win(), id_of("ac-it-", i));
        return !row.isEmpty() && row.top() >= pop.top() - 0.5 && row.bottom() <= pop.bottom() + 0.5;
    };
    tt::type_focused(win(), ":fir");
    settle();
    ASSERT_TRUE(view->chat.autocomplete);
    const std::size_t count = view->chat.autocomplete->items.size();
    ASSERT_GE(count, 9u);
    ASSERT_GT(tt::find(win(), "ac-pop")->max_scroll_y, 0) << "the list fits: nothing to follow";
    EXPECT_TRUE(in_view(0));
    EXPECT_FALSE(in_view(count - 1));
    key(Qt::Key_Up);  // round to the last row
    EXPECT_EQ(view->chat.autocomplete->selected, count - 1);
    EXPECT_TRUE(in_view(count - 1));
    key(Qt::Key_Down);  // and back to the first
    EXPECT_EQ(view->chat.autocomplete->selected, 0u);
    EXPECT_TRUE(in_view(0));
    EXPECT_EQ(win().scroll_offset("ac-pop"), 0) << "the first row came back without the caption above it";
    // The wheel takes the list down; Escape closes it and the next token's list starts at the top.
    for (int i = 0; i < 4; ++i) tt::wheel(win(), "ac-pop", -120);
    clock.advance(std::chrono::seconds(1));
    settle();
    ASSERT_FALSE(in_view(0));
    key(Qt::Key_Escape);
    ASSERT_FALSE(shown("ac-pop"));
    tt::type_focused(win(), " :fir");
    settle();
    ASSERT_TRUE(shown("ac-pop"));
    EXPECT_EQ(win().scroll_offset("ac-pop"), 0);
    EXPECT_TRUE(in_view(0));
}

// A member leaves the server while the "@" list is open: the list offers them no more (choosing
// them wrote a login that mentions no one), its highlight stays on the member it was on, or goes to
// the first row when that member left; with no one it matched left, it closes.
TEST_F(ChatViewTest, TheMentionListLetsGoOfAMemberWhoLeaves) {
    Json all;
    server.with_model([&](vdrm_test::Model& m) { all = m.servers[0]["members"]; });
    const auto members_now = [&](const Json& members) {
        server.hub().broadcast(Json{{"t", "members_updated"}, {"server_id", 1}, {"members", members}});
        ASSERT_TRUE(wait_framed([&] { return view->servers.find_server(1)->members.size() == members.size(); }));
    };
    const auto offered = [&] {
        std::vector<std::string> out;
        if (view->chat.autocomplete)
            for (const AutocompleteItem& it : view->chat.autocomplete->items) out.push_back(it.insert);
        return out;
    };
    const auto highlighted = [&] {
        const auto& ac = view->chat.autocomplete;
        return ac ? ac->items.at(ac->selected).insert : std::string();
    };
    const struct Case {
        const char* typed;
        int downs;         // the highlight moved down so many rows
        int leaving;       // the row whose member leaves
        int highlight_at;  // the row highlighted after, by the list before; -1: the list closes
    } cases[] = {
        {"@", 2, 0, 2},
        {"@", 1, 1, 0},
        {"@", 0, 2, 0},
        {"@При", 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(c.leaving));
        type_text(composer(), c.typed);
        settle();
        ASSERT_TRUE(shown("ac-pop"));
        for (int i = 0; i < c.downs; ++i) tt::key_input(composer(), Qt::Key_Down);
        settle();
        const std::vector<std::string> before = offered();
        ASSERT_GT(before.size(), std::size_t(std::max(c.leaving, c.highlight_at)));
        ASSERT_EQ(highlighted(), before[std::size_t(c.downs)]);
        const std::string gone = before[std::size_t(c.leaving)];
        Json rest = Json::array();
        for (const Json& m : all)
            if ("@" + m.value("login", "") != gone) rest.push_back(m);
        ASSERT_EQ(rest.size() + 1, all.size()) << gone;
        ASSERT_NO_FATAL_FAILURE(members_now(rest));
        settle();
        const std::vector<std::string> after = offered();
        EXPECT_EQ(std::ranges::count(after, gone), 0) << "the member who left is still offered";
        if (c.highlight_at < 0) {
            EXPECT_FALSE(shown("ac-pop"));
        } else {
            EXPECT_TRUE(shown("ac-pop"));
            const std::string want =
                c.highlight_at == 0 ? after.at(0) : before[std::size_t(c.highlight_at)];
            EXPECT_EQ(highlighted(), want);
            EXPECT_TRUE(shown("ac-it-" + std::to_string(view->chat.autocomplete->selected)));
        }
        composer().set_value("");
        view->chat.autocomplete.reset();
        ASSERT_NO_FATAL_FAILURE(members_now(all));
        settle();
    }
}

// The server's owner makes the channel read-only while the user is picking an emoji: the composer
// gives way to the read-only note, and its completion list goes with it (a press on one of its
// rows would write into a composer no longer there).
TEST_F(ChatViewTest, TheCompletionGoesWithTheComposerWhenAnotherMakesTheChannelReadOnly) {
    constexpr std::int64_t kLobby = vdrm_test::demo::kLobby;
    open_channel(*view, kLobby);
    ASSERT_TRUE(wait_framed([&] {
        auto it = view->chat.histories.find(kLobby);
        return it != view->chat.histories.end() && it->second.loaded && !it->second.loading;
    }));
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    settle();
    composer().focus();
    settle();
    tt::type_focused(win(), ":fir");
    settle();
    ASSERT_TRUE(shown("ac-pop"));
    server.hub().broadcast({{"t", "channel_updated"}, {"channel_id", kLobby}, {"readonly", true}});
    ASSERT_TRUE(wait_framed([&] { return shown("readonly-note"); }));
    EXPECT_FALSE(shown("ac-pop")) << "the list stays over the read-only note";
    EXPECT_FALSE(view->chat.autocomplete);
}

// The layers by the composer stand by its box of the very frame that changed it: a paste that makes
// the composer three lines tall opens the completion over its new top, and a window made its
// smallest moves the open emoji picker and the completion with the composer at once.
TEST_F(ChatViewTest, LayersByTheComposerStandByItsBoxOfTheSameFrame) {
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    settle();
    composer().focus();
    settle();
    const auto box = [&] { return tt::bounds(win(), "composer-box"); };
    const double one_line = box().height();
    const auto completion_over_box = [&](const char* when) {
        ASSERT_TRUE(shown("ac-pop")) << when;
        const QRectF pop = tt::bounds(win(), "ac-pop");
        EXPECT_NEAR(pop.bottom(), box().top() - 8, 0.5) << when;
        EXPECT_NEAR(pop.left(), box().left(), 0.5) << when;
        EXPECT_NEAR(pop.width(), box().width(), 0.5) << when;
    };
    // The one frame after each change, as the user sees it (no event-loop turn that could bring a
    // second).
    const auto one_frame = [&](auto&& change) {
        const std::uint64_t before = win().frames_built();
        change();  // a key press may run its frame at once
        if (win().frames_built() == before) win().flush();
        if (win().frames_built() == before) win().run_frame();
        ASSERT_EQ(win().frames_built(), before + 1);
    };
    QGuiApplication::clipboard()->setText("первая строка\nвторая строка\n:smi");
    one_frame([&] { tt::key_focused(win(), Qt::Key_V, Qt::ControlModifier); });
    ASSERT_GT(box().height(), one_line + 20) << "the paste made the composer taller";
    completion_over_box("the paste's frame");
    settle();
    const QSize first = win().widget()->size();
    const QRectF wide = box();
    one_frame([&] { win().widget()->resize(940, 560); });
    ASSERT_NE(box(), wide);
    completion_over_box("the smallest window's first frame");
    // The picker, which takes the completion's place, the same way.
    win().widget()->resize(first);
    settle();
    tt::click(win(), "xp-emo");
    settle();
    ASSERT_TRUE(shown("xp"));
    ASSERT_EQ(box(), wide);
    one_frame([&] { win().widget()->resize(940, 560); });
    ASSERT_NE(box(), wide);
    // No room for its whole height over the three lines: it stays above them, shorter, in that
    // same frame.
    const QRectF b = box(), xp = tt::bounds(win(), "xp");
    EXPECT_NEAR(xp.bottom(), b.top() - 8, 0.5);
    EXPECT_NEAR(xp.top(), 8, 0.5);
    EXPECT_NEAR(xp.right(), b.right(), 0.5);
}

// Opened from the composer, the picker never goes below it (there is no room under the composer at
// the window's foot): a taller composer pushes it up to the window's top margin, then shortens it,
// its emoji list keeping its scroll inside; it never lies over the composer's box.
TEST_F(ChatViewTest, ThePickerStaysAboveAGrowingComposerAndShortensWhereItMust) {
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    settle();
    struct Case {
        int w, h, lines;
        double height;  // the popup's; 0: shortened to the room over the composer
    };
    const Case cases[] = {
        {940, 560, 1, 460}, {940, 560, 2, 0}, {940, 560, 5, 0}, {940, 560, 12, 0},
        {1280, 800, 1, 460}, {1280, 800, 5, 460}, {1280, 800, 12, 460},
    };
    for (const Case& c : cases) {
        const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + ", " +
                               std::to_string(c.lines) + " lines";
        win().widget()->resize(c.w, c.h);
        std::string draft = "строка";
        for (int i = 1; i < c.lines; ++i) draft += "\nстрока";
        composer().set_value(draft);
        composer().focus();
        settle();
        if (!shown("xp")) tt::click(win(), "xp-emo");
        settle();
        ASSERT_TRUE(shown("xp")) << at;
        const QRectF box = tt::bounds(win(), "composer-box"), xp = tt::bounds(win(), "xp");
        EXPECT_NEAR(xp.bottom(), box.top() - 8, 0.5) << at;
        EXPECT_NEAR(xp.right(), box.right(), 0.5) << at;
        EXPECT_GE(xp.top(), 8 - 0.5) << at;
        if (c.height > 0) {
            EXPECT_NEAR(xp.height(), c.height, 0.5) << at;
        } else {
            EXPECT_NEAR(xp.top(), 8, 0.5) << at;
            EXPECT_LT(xp.height(), 460) << at;
        }
        // The list is what gives up the height: the footer still closes the popup.
        EXPECT_NEAR(tt::bounds(win(), "xp-emoji").bottom(), xp.bottom() - 1, 0.5) << at;
        EXPECT_GT(tt::bounds(win(), "xp-emoji-list").height(), 60) << at;
        EXPECT_LE(xp.bottom(), box.top()) << at;
        // The categories stay inside their column, over the footer never, and the last one is
        // reached by the wheel and jumps the list to its rows.
        ASSERT_FALSE(view->picker.emoji_categories.empty()) << at;
        const EmojiCategoryMark last = view->picker.emoji_categories.back();
        const std::string last_id = id_of("xp-cat-", std::int64_t(last.category));
        for (int i = 0; i < 20 && tt::bounds(win(), last_id).bottom() > tt::bounds(win(), "xp-cats").bottom();
             ++i) {
            tt::wheel(win(), "xp-cats", -120);
            settle();
        }
        const QRectF cats = tt::bounds(win(), "xp-cats"), last_cat = tt::bounds(win(), last_id);
        EXPECT_LE(last_cat.bottom(), cats.bottom() + 0.5) << at;
        EXPECT_LE(cats.bottom(), tt::bounds(win(), "xp-preview").top() + 0.5) << at;
        tt::click_at(win(), last_cat.center());
        settle();
        EXPECT_EQ(view->picker.emoji_list.first_visible(), last.row) << at;
        tt::wheel(win(), "xp-cats", 2400);
        view->picker.emoji_list.scroll_to(0);
        settle();
    }
}

TEST_F(ChatViewTest, TheCompletionPopupTakesItsKeysFromTheComposerAndLetsTheRestType) {
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    settle();
    composer().focus();
    settle();
    ASSERT_EQ(win().widget()->focusWidget(), composer().widget());
    // Every key goes where Qt delivers it in the window: to the input that holds the focus.
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = {}) {
        tt::key_focused(win(), k, m);
        settle();
    };
    auto type = [&](std::string_view s) {
        tt::type_focused(win(), s);
        settle();
    };
    auto highlighted = [&]() -> std::string {
        for (int i = 0; i < 20; ++i)
            if (const tfw::Node* n = tt::find(win(), id_of("ac-it-", i));
                n && n->cs->bg.kind != tfw::Background::None && n->cs->shadows.n == 1 &&
                n->cs->shadows.v[0].inset)
                return tt::text_of(win(), id_of("ac-it-", i));
        return {};
    };
    type("@");
    ASSERT_TRUE(shown("ac-pop"));
    ASSERT_TRUE(shown("ac-it-1"));
    // Rows span the popup inside its 1 px border and the list's 6 px padding.
    EXPECT_NEAR(tt::bounds(win(), "ac-it-0").width(), tt::bounds(win(), "ac-pop").width() - 2 - 12, 0.5);
    EXPECT_NEAR(tt::bounds(win(), "ac-pop").bottom(), tt::bounds(win(), "composer-box").top() - 8, 0.5);
    const std::string first = tt::text_of(win(), "ac-it-0"), second = tt::text_of(win(), "ac-it-1");
    EXPECT_EQ(highlighted(), first);
    key(Qt::Key_Down);
    EXPECT_EQ(highlighted(), second);
    key(Qt::Key_Up);
    EXPECT_EQ(highlighted(), first);
    // Letters go on typing and narrow the list.
    type("Пр");
    EXPECT_EQ(composer().value(), "@Пр");
    ASSERT_TRUE(shown("ac-pop"));
    EXPECT_EQ(tt::text_of(win(), "ac-it-0"), "ПриветБот");
    EXPECT_FALSE(shown("ac-it-1"));
    // Escape closes the popup and leaves the text; typing on opens it again.
    key(Qt::Key_Escape);
    EXPECT_FALSE(shown("ac-pop"));
    EXPECT_EQ(composer().value(), "@Пр");
    type("и");
    ASSERT_TRUE(shown("ac-pop"));
    server.clear_requests();
    key(Qt::Key_Return);
    EXPECT_FALSE(shown("ac-pop"));
    EXPECT_EQ(composer().value(), "@privet ");
    EXPECT_TRUE(posts().empty()) << "Enter took the choice and sent nothing";
    // Tab takes the choice too, and a plain Enter afterwards sends.
    type(":sm");
    ASSERT_TRUE(shown("ac-pop"));
    key(Qt::Key_Tab);
    EXPECT_FALSE(shown("ac-pop"));
    EXPECT_NE(composer().value(), "@privet :sm");
    EXPECT_TRUE(composer().value().starts_with("@privet ")) << composer().value();
    EXPECT_EQ(win().widget()->focusWidget(), composer().widget());
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_framed([&] { return !posts().empty(); }));
}

TEST_F(ChatViewTest, AFailedSendGivesTheTextBackUnlessSomethingNewWasTyped) {
    const std::string path = std::string(kApi) + "/channels/100/messages";
    server.inject_fault("POST", path, {.status = 500, .times = 1});
    type_and_enter("lost");
    ASSERT_TRUE(wait_framed([&] { return view->status.status_text && view->status.status_text->starts_with("Не отправлено: "); }));
    EXPECT_EQ(composer().value(), "lost");
    // Typed while the failing send is out: kept as it is.
    composer().set_value("");
    server.clear_requests();
    view->status.status_text.reset();
    server.inject_fault("POST", path, {.status = 500, .hold = "send", .times = 1});
    type_and_enter("first");
    ASSERT_TRUE(server.wait_for_requests(path, 1, std::chrono::seconds(5)));
    tt::type(composer(), "second");
    server.release("send");
    ASSERT_TRUE(wait_framed([&] {
        return view->status.status_text && view->status.status_text->starts_with("Не отправлено: ");
    }));
    EXPECT_EQ(composer().value(), "second");
}

TEST_F(ChatViewTest, UpEditsTheLastOwnMessageAndEscapeLeavesIt) {
    composer().focus();
    tt::key_input(composer(), Qt::Key_Up);
    settle();
    ASSERT_TRUE(shown("edit-bar"));
    EXPECT_EQ(composer().value(), "моё сообщение");
    tt::key_input(composer(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shown("edit-bar"));
    EXPECT_EQ(composer().value(), "");
}

// A held Backspace that edits the own message when another device deletes it: the draft the
// composer gets back keeps every character, the repeats still coming delete nothing of it, and a
// press anew does.
TEST_F(ChatViewTest, AHeldBackspaceLeavesTheDraftWholeWhenTheMessageEditedIsDeleted) {
    quint64 at = 1000;
    const auto send = [&](QEvent::Type type, bool repeat) {
        QKeyEvent e(type, Qt::Key_Backspace, Qt::NoModifier, QString(), repeat);
        e.setTimestamp(at);
        QApplication::sendEvent(composer().widget(), &e);
        settle();
    };
    // Shown and active, as a window a user types in: the composer holds the application's keys.
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    composer().focus();
    settle();
    ASSERT_EQ(QApplication::focusWidget(), composer().widget());
    set_composer_text_at_end(*view, "черновик");
    begin_edit_message(*view, kChannel, kOwnLast);
    settle();
    ASSERT_EQ(composer().value(), "моё сообщение");
    send(QEvent::KeyPress, false);
    ASSERT_EQ(composer().value(), "моё сообщени");
    view->dispatch_server_event(Json{{"t", "message_delete"}, {"id", kOwnLast}, {"channel_id", kChannel}});
    settle();
    ASSERT_FALSE(view->chat.edit_target);
    ASSERT_EQ(composer().value(), "черновик");
    for (int i = 0; i < 3; ++i) {
        at += 33;
        send(QEvent::KeyRelease, true);
        send(QEvent::KeyPress, true);
    }
    send(QEvent::KeyRelease, false);
    EXPECT_EQ(composer().value(), "черновик");
    at += 500;
    send(QEvent::KeyPress, false);
    send(QEvent::KeyRelease, false);
    EXPECT_EQ(composer().value(), "чернови");
}

// The edit bar's caption stays whole in the smallest window: the keys' hint beside it gives way
// first (the caption was cut to a few letters at 940 px); in the normal size both are whole.
TEST_F(ChatViewTest, TheEditBarsCaptionStaysWholeInTheSmallestWindow) {
    composer().focus();
    tt::key_input(composer(), Qt::Key_Up);
    settle();
    ASSERT_TRUE(shown("edit-bar"));
    auto shown_text = [&](const char* id) {
        const tfw::Node* n = tt::find(win(), id);
        return n && n->block ? n->block->shown.toStdString() : std::string();
    };
    for (const QSize size : {QSize(940, 560), QSize(1280, 800)}) {
        SCOPED_TRACE(std::to_string(size.width()));
        win().widget()->resize(size);
        // A hidden window lays out its new size at the next frame it is asked for.
        win().notify();
        ASSERT_TRUE(wait_framed([&] { return win().root() && win().root()->w == size.width(); }));
        EXPECT_EQ(shown_text("edit-caption"), "Редактирование сообщения");
        const QRectF bar = tt::bounds(win(), "edit-bar"), hint = tt::bounds(win(), "edit-hint");
        EXPECT_LE(hint.right(), tt::bounds(win(), "edit-cancel").left());
        EXPECT_LE(tt::bounds(win(), "edit-cancel").right(), bar.right());
        if (size.width() == 1280) {
            EXPECT_EQ(shown_text("edit-hint"), "Enter — сохранить · Esc — отмена");
        }
    }
}

TEST_F(ChatViewTest, AnEditLeftInAnotherChannelIsNeverSavedThere) {
    composer().focus();
    tt::key_input(composer(), Qt::Key_Up);
    settle();
    ASSERT_TRUE(view->chat.edit_target);
    // Switch without the channel-change reset, as a late channel change could leave it.
    view->servers.current_channel = 101;
    view->notify();
    settle();
    server.clear_requests();
    composer().set_value("");
    type_and_enter("elsewhere");
    // The post itself: the channel's history load goes to the same path, and may come after the
    // requests were cleared, before what the send does is done.
    const auto posted = [&] {
        for (const auto& r : server.requests_to(std::string(kApi) + "/channels/101/messages"))
            if (r.method == "POST") return true;
        return false;
    };
    ASSERT_TRUE(wait_framed(posted));
    EXPECT_TRUE(server.requests_to(std::string(kApi) + "/messages/").empty());
    EXPECT_FALSE(view->chat.edit_target);
}

TEST_F(ChatViewTest, ReplyButtonAddsReplyTo) {
    show_row(kHello);
    tt::hover(win(), id_of("msg", kHello));
    tt::click(win(), id_of("act-reply-", kHello));
    settle();
    ASSERT_TRUE(shown("reply-bar"));
    EXPECT_EQ(tt::text_of(win(), "reply-preview"), "ПРИВЕТ всем");
    server.clear_requests();
    type_and_enter("ok");
    ASSERT_TRUE(wait_framed([&] { return !posts().empty(); }));
    const Json body = Json::parse(posts().front().body);
    EXPECT_EQ(body["content"], "ok");
    EXPECT_EQ(json_id(body["reply_to"]), kHello);
    EXPECT_FALSE(shown("reply-bar"));
}

TEST_F(ChatViewTest, AJumpFromThePinsBringsAMessageJustBelowTheViewIntoIt) {
    // Scrolled up a little: the newest rows are laid out below the view, in the list's overdraw.
    tt::wheel(win(), "chat-list", 300);
    settle();
    const QRectF list = tt::bounds(win(), "chat-list");
    std::optional<std::int64_t> below;
    for (std::int64_t id = kFirstId + kCount - 50; id <= kHello && !below; ++id)
        if (const tfw::Node* n = tt::find(win(), id_of("msg", id)); n && n->rect().top() >= list.bottom())
            below = id;
    ASSERT_TRUE(below) << "no row laid out below the view";
    server.with_model([&](vdrm_test::Model& m) {
        m.messages[kChannel][static_cast<std::size_t>(*below - kFirstId)]["pinned_at"] = 1;
    });
    click("toggle-pins");
    ASSERT_TRUE(wait_framed([&] { return shown("pin-it-0"); }));
    click("pin-it-0");
    settle();
    const QRectF row = tt::bounds(win(), id_of("msg", *below));
    ASSERT_FALSE(row.isEmpty());
    EXPECT_GE(row.top(), list.top() - 0.5);
    EXPECT_LE(row.bottom(), list.bottom() + 0.5) << "the message stays below the view";
    EXPECT_TRUE(view->chat.highlights.contains(*below));
}

// A jump to a loaded message scrolls at the next frame: messages that come or go above it before
// that frame (an older page landing, a deletion) once moved the jump onto another message, and
// the one highlighted stayed out of view.
TEST_F(ChatViewTest, AJumpLandsOnItsMessageWhenRowsAboveItComeOrGoBeforeTheFrame) {
    const struct Case {
        const char* what;
        int older;    // messages of an older page put in front
        int deleted;  // loaded messages deleted from the top
    } cases[] = {{"an older page lands", 20, 0}, {"messages above are deleted", 0, 6}, {"both", 8, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelHistory& h = history();
        h.rows.scroll_to_bottom();
        view->notify();
        settle();
        ASSERT_GT(h.messages.size(), 30u);
        const std::int64_t target = h.messages[12].id;
        ASSERT_FALSE(shown(id_of("msg", target))) << "already in view";
        jump_to_message(*view, kChannel, target);
        MessagesPage page{.has_more = true};
        for (int i = c.older; i > 0; --i) {
            Message m = h.messages.front();
            m.id = h.messages.front().id - 1000 - i;
            page.messages.push_back(std::move(m));
        }
        if (c.older) {
            ASSERT_EQ(merge_older_page(h, std::move(page)), static_cast<std::size_t>(c.older));
        }
        for (int i = 0; i < c.deleted; ++i) ASSERT_TRUE(apply_message_delete(h, h.messages[c.older].id));
        view->notify();
        settle();
        const QRectF list = tt::bounds(win(), "chat-list");
        const QRectF row = tt::bounds(win(), id_of("msg", target));
        ASSERT_FALSE(row.isEmpty()) << "its row was not built";
        EXPECT_GE(row.top(), list.top() - 0.5);
        EXPECT_LT(row.top(), list.bottom()) << "its row stays out of view";
        EXPECT_TRUE(view->chat.highlights.contains(target));
    }
}

// A channel name as long as names go, in the smallest window with the member list beside it: the
// title is cut and the header's buttons stay where a click reaches them, with a topic line and
// without one.
TEST_F(ChatViewTest, ALongChannelNameLeavesTheHeadersButtonsInView) {
    main->window->widget()->resize(940, 560);
    ASSERT_TRUE(view->servers.member_list_visible);
    const ServerChannel sc = view->servers.find_channel(kChannel);
    ASSERT_TRUE(sc.channel);
    Channel& channel = const_cast<Channel&>(*sc.channel);
    channel.name = "очень-длинное-название-канала-дл";
    for (const std::string topic : {"Правила https://a.b/t", ""}) {
        SCOPED_TRACE(topic.empty() ? "no topic" : "a topic");
        channel.topic = topic;
        view->notify();
        settle();
        const QRectF header = tt::bounds(win(), "chat-header");
        ASSERT_LT(header.width(), 420) << "the member list stands beside the chat";
        double right = header.right() - 16;
        for (const char* id : {"toggle-members", "bug-report", "toggle-pins"}) {
            const QRectF b = tt::bounds(win(), id);
            EXPECT_NEAR(b.right(), right, 0.5) << id;
            right = b.left() - 10;
        }
        const QRectF title = tt::bounds(win(), "chat-title");
        EXPECT_LE(title.right(), right + 0.5) << "the title stays left of the buttons";
        EXPECT_GT(title.width(), 40);
    }
}

// An author name as long as display names go, in the smallest window: it keeps to the header's one
// line, cut before the time, rather than wrap onto the message's text.
TEST_F(ChatViewTest, ALongAuthorNameKeepsToTheHeadersLine) {
    main->window->widget()->resize(940, 560);
    show_row(kReply);
    const std::string author = id_of("author", kReply);
    const double one_line = tt::bounds(win(), author).height();
    auto it = std::find_if(history().messages.begin(), history().messages.end(),
                           [](const Message& m) { return m.id == kReply; });
    ASSERT_NE(it, history().messages.end());
    it->display = "Демонстрационный Пользователь Ши";
    view->notify();
    settle();
    show_row(kReply);
    const QRectF name = tt::bounds(win(), author), row = tt::bounds(win(), id_of("msg", kReply));
    EXPECT_EQ(name.height(), one_line);
    EXPECT_GT(name.width(), 100);
    EXPECT_LE(name.right(), row.right());
}

// The quote reads the answered text's mentions as the composer writes them, by login; a token of
// someone the channel does not know stays as stored.
TEST_F(ChatViewTest, AQuoteReadsTheAnsweredMentionsByLogin) {
    auto it = std::find_if(history().messages.begin(), history().messages.end(),
                           [](const Message& m) { return m.id == kReply; });
    ASSERT_NE(it, history().messages.end());
    it->reply_to->content = "<@777> как дела\n<@12345> тоже";
    view->notify();
    settle();
    show_row(kReply);
    std::string last;
    for (const tfw::Node* n = tt::find(win(), id_of("reply", kReply))->first; n; n = n->next)
        if (n->kind == tfw::Kind::Text) last = n->text;
    EXPECT_EQ(last, "@privet как дела <@12345> тоже");
}

// A long name of an answered author, in the smallest window: the message's quote and the
// composer's reply bar keep it on their one line, the preview cut first and then the name, the
// bar's close button in place. A short name is never cut for a preview.
TEST_F(ChatViewTest, ALongAnsweredNameKeepsToTheQuotesAndTheReplyBarsLine) {
    main->window->widget()->resize(940, 560);
    auto message = [&](std::int64_t id) -> Message& {
        auto it = std::find_if(history().messages.begin(), history().messages.end(),
                               [id](const Message& m) { return m.id == id; });
        EXPECT_NE(it, history().messages.end());
        return *it;
    };
    const std::string by = id_of("reply-by", kReply);
    show_row(kReply);
    const QRectF short_name = tt::bounds(win(), by);
    message(kReply).content = std::string(200, 'x');
    message(kReply).reply_to->content = std::string(140, 'x');
    view->notify();
    settle();
    show_row(kReply);
    EXPECT_NEAR(tt::bounds(win(), by).width(), short_name.width(), 0.001)
        << "a long preview is cut, not the name";

    const std::string long_name = "Демонстрационный Пользователь Ши";
    message(kReply).reply_to->name = long_name;
    message(kHello).display = long_name;
    view->notify();
    settle();
    show_row(kReply);
    const QRectF name = tt::bounds(win(), by), quote = tt::bounds(win(), id_of("reply", kReply));
    EXPECT_EQ(name.height(), short_name.height());
    EXPECT_LE(name.right(), quote.right());
    EXPECT_LE(quote.right(), tt::bounds(win(), id_of("msg", kReply)).right());

    composer().focus();
    tt::key_focused(win(), Qt::Key_Up, Qt::ControlModifier);
    settle();
    ASSERT_TRUE(shown("reply-bar"));
    ASSERT_EQ(tt::text_of(win(), "reply-name"), long_name);
    const QRectF bar_name = tt::bounds(win(), "reply-name"), cancel = tt::bounds(win(), "reply-cancel");
    EXPECT_EQ(bar_name.height(), short_name.height());
    EXPECT_LE(bar_name.right(), cancel.left());
    EXPECT_LE(cancel.right(), tt::bounds(win(), "reply-bar").right());
}

TEST_F(ChatViewTest, CtrlUpRepliesToEarlierMessagesOneByOne) {
    composer().focus();
    settle();
    tt::type_focused(win(), "ответ");
    settle();
    auto ctrl_up = [&] {
        tt::key_focused(win(), Qt::Key_Up, Qt::ControlModifier);
        settle();
    };
    ctrl_up();
    ASSERT_TRUE(shown("reply-bar"));
    EXPECT_EQ(tt::text_of(win(), "reply-preview"), "ПРИВЕТ всем");
    EXPECT_EQ(tt::text_of(win(), "reply-name"), "Алиса");
    ctrl_up();
    ctrl_up();
    EXPECT_EQ(tt::text_of(win(), "reply-preview"), "||секрет https://a.b/c|| конец");
    EXPECT_EQ(composer().value(), "ответ") << "the key never reached the text";
    EXPECT_EQ(win().widget()->focusWidget(), composer().widget());
    server.clear_requests();
    tt::key_focused(win(), Qt::Key_Return);
    ASSERT_TRUE(wait_framed([&] { return !posts().empty(); }));
    EXPECT_EQ(json_id(Json::parse(posts().front().body)["reply_to"]), kSpoiler);
    // A sent message starts the cycle again at the newest (the one just sent, once it is back).
    ctrl_up();
    ASSERT_TRUE(view->chat.reply_to);
    EXPECT_GE(view->chat.reply_to->message_id, kHello) << "the cycle went on from where it was";
}

// The rows whose action bar is drawn: every message row carries the same hover group.
std::vector<std::int64_t> rows_with_bar(tfw::Window& w) {
    std::vector<std::int64_t> out;
    for (std::int64_t id = kFirstId; id < kFirstId + kCount; ++id) {
        const tfw::Node* button = tt::find(w, "act-react-" + std::to_string(id));
        float opacity = 1;
        for (const tfw::Node* n = button; n; n = n->parent) opacity *= n->cs->opacity;
        if (button && opacity > 0.01f) out.push_back(id);
    }
    return out;
}

TEST_F(ChatViewTest, OnlyTheRowUnderThePointerShowsItsActionBar) {
    show_row(kHello);
    tt::hover(win(), id_of("msg", kHello));
    settle();
    EXPECT_EQ(rows_with_bar(win()), std::vector<std::int64_t>{kHello});

    // A popup that opens and closes over the list leaves the rows as they were.
    tt::hover(win(), id_of("msg", kMention));
    tt::click(win(), id_of("act-react-", kMention));
    settle();
    ASSERT_TRUE(shown("qr"));
    EXPECT_EQ(rows_with_bar(win()), std::vector<std::int64_t>{kMention}) << "its menu's target keeps its bar";
    tt::key(win(), Qt::Key_Escape);
    settle();
    ASSERT_FALSE(shown("qr"));
    tt::hover(win(), id_of("msg", kHello));
    settle();
    EXPECT_EQ(rows_with_bar(win()), std::vector<std::int64_t>{kHello});

    // A wheel scroll moves other rows under the pointer: still one bar at most.
    tt::wheel(win(), "chat-list", 120);
    settle();
    EXPECT_LE(rows_with_bar(win()).size(), 1u);
}

TEST_F(ChatViewTest, ReactionChipTogglesAndLongEmojiIsCut) {
    show_row(kReacted);
    const std::uint64_t base = static_cast<std::uint64_t>(kReacted) << 8;
    const std::string others = "rx" + std::to_string(base | 0), mine = "rx" + std::to_string(base | 1);
    // Server text of 300 characters: the chip shows a few of them.
    EXPECT_LE(tfw::code_point_count(tt::text_of(win(), mine)), ui::kReactionEmojiMax + 1) << tt::text_of(win(), mine);
    server.clear_requests();
    // Two quick presses on chips are the chips' own: two requests, no double-click reaction on top.
    tt::click(win(), others);
    tt::click(win(), mine);
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/messages/", 2, std::chrono::seconds(5)));
    run_until([] { return false; }, std::chrono::milliseconds(300));
    auto reqs = server.requests_to(std::string(kApi) + "/messages/" + std::to_string(kReacted) + "/react");
    ASSERT_EQ(reqs.size(), 2u) << vdrm_test::describe(server.requests());
    std::vector<Json> bodies{Json::parse(reqs[0].body), Json::parse(reqs[1].body)};
    std::sort(bodies.begin(), bodies.end(), [](const Json& a, const Json& b) { return a["on"] > b["on"]; });
    EXPECT_EQ(bodies[0], Json({{"emoji", "👍"}, {"on", true}}));
    EXPECT_EQ(bodies[1]["on"], false);
}

// A press on a reaction chip while someone else's reaction goes from the message: when the one before
// it goes, the chip after slides under the pointer before the release, and the release toggles
// neither; when one after it goes, the pressed chip stays and its release toggles it.
TEST_F(ChatViewTest, AReactionChipPressedAsAnotherGoesTogglesOnlyItself) {
    const std::string other = "100000000000000002", me = "100000000000000001";
    const struct Case {
        const char* gone;
        bool mine;
        std::optional<Json> sent;
    } cases[] = {
        {"🍎", false, std::nullopt},
        {"🍎", true, std::nullopt},
        {"🍊", false, Json{{"emoji", "🍐"}, {"on", true}}},
    };
    const std::uint64_t base = static_cast<std::uint64_t>(kReacted) << 8;
    const std::string pressed = "rx" + std::to_string(base | 1);
    const std::string react = std::string(kApi) + "/messages/" + std::to_string(kReacted) + "/react";
    const auto reactions = [&](bool mine, const char* without) {
        Json list = Json::array();
        for (const char* e : {"🍎", "🍐", "🍊"})
            if (std::string_view(e) != without) list.push_back(Json{{"e", e}, {"r", Json::array({mine ? me : other})}});
        return list;
    };
    const auto event = [&](Json list) {
        server.hub().broadcast(
            {{"t", "message_reactions"}, {"id", kReacted}, {"channel_id", kChannel}, {"reactions", list}});
        ASSERT_TRUE(wait_framed([&] {
            const Message* m = nullptr;
            for (const Message& x : history().messages)
                if (x.id == kReacted) m = &x;
            return m && m->reactions.size() == list.size();
        }));
        settle();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gone) + (c.mine ? " mine" : " others'"));
        event(reactions(c.mine, ""));
        show_row(kReacted);
        into_view(pressed);
        EXPECT_TRUE(tfw::tab_stop(tt::find(win(), pressed))) << "Tab reaches it";
        const QPointF at = tt::bounds(win(), pressed).center();
        server.clear_requests();
        tt::move_to(win(), at);
        tt::press_at(win(), at);
        event(reactions(c.mine, c.gone));
        ASSERT_TRUE(tt::bounds(win(), pressed).contains(at)) << "no chip stands under the pointer";
        tt::release_at(win(), at);
        settle();
        run_until([] { return false; }, std::chrono::milliseconds(200));
        const auto sent = server.requests_to(react);
        if (!c.sent) {
            EXPECT_TRUE(sent.empty()) << vdrm_test::describe(server.requests());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(Json::parse(sent[0].body), *c.sent);
        }
    }
}

// Two presses on one message are timed by when they were made, not by when the view got to them:
// a stalled view handles presses 500 ms apart at once, and that is no double click.
TEST_F(ChatViewTest, ADoubleClickIsTimedByThePressesOwnTimes) {
    using namespace std::chrono_literals;
    const struct {
        std::int64_t id;
        std::uint64_t first_ms, second_ms;  // the events' own times
        std::chrono::milliseconds handled_apart;
        std::size_t reacts;
    } cases[] = {
        {kHello, 10'000, 10'300, 0ms, 1},
        {kFirstId + 106, 20'000, 20'500, 0ms, 0},
        {kFirstId + 105, 30'000, 30'300, 1000ms, 1},
    };
    const auto reacts_to = [&](std::int64_t id) {
        return server.requests_to(std::string(kApi) + "/messages/" + std::to_string(id) + "/react");
    };
    server.clear_requests();
    std::size_t expected = 0;
    for (const auto& c : cases) {
        show_row(c.id);
        into_view(id_of("msg", c.id));
        const QPointF at = tt::bounds(win(), id_of("msg", c.id)).center();
        tt::press_at(win(), at, Qt::LeftButton, {}, c.first_ms);
        tt::release_at(win(), at, Qt::LeftButton, {}, c.first_ms);
        if (c.handled_apart > 0ms) clock.advance(c.handled_apart);
        tt::press_at(win(), at, Qt::LeftButton, {}, c.second_ms);
        tt::release_at(win(), at, Qt::LeftButton, {}, c.second_ms);
        settle();
        expected += c.reacts;
    }
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/messages/", expected, std::chrono::seconds(5)));
    run_until([] { return false; }, std::chrono::milliseconds(300));
    for (const auto& c : cases) {
        const auto reqs = reacts_to(c.id);
        EXPECT_EQ(reqs.size(), c.reacts) << c.id << ": " << vdrm_test::describe(server.requests());
        if (!reqs.empty()) {
            EXPECT_EQ(Json::parse(reqs.front().body), Json({{"emoji", "👍"}, {"on", true}})) << c.id;
        }
    }
}

TEST_F(ChatViewTest, ShiftClickOnDeleteSkipsTheConfirmation) {
    show_row(kOwnLast);
    tt::hover(win(), id_of("msg", kOwnLast));
    tt::click(win(), id_of("act-del-", kOwnLast));
    settle();
    EXPECT_TRUE(find_layer<DeleteConfirmation>(view->layers));
    close_layer<DeleteConfirmation>(view->layers);
    view->notify();
    // At once: two presses on the delete button are no double click on the message.
    settle();
    server.clear_requests();
    tt::hover(win(), id_of("msg", kOwnLast));
    tt::click(win(), id_of("act-del-", kOwnLast), Qt::LeftButton, Qt::ShiftModifier);
    settle();
    EXPECT_FALSE(find_layer<DeleteConfirmation>(view->layers));
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/messages/" + std::to_string(kOwnLast), 1,
                                         std::chrono::seconds(5)));
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/messages/" + std::to_string(kOwnLast)).front().method, "DELETE");
    run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(server.requests_to(std::string(kApi) + "/messages/" + std::to_string(kOwnLast) + "/react").empty());
}

// A drag over three rows of one author and on into the next author's first row copies the
// messages' texts, one a line: not the times that only the row under the pointer shows, nor the
// next author's name and time.
TEST_F(ChatViewTest, ATextSelectionAcrossRowsCopiesTheMessagesOnly) {
    const auto [a, b] = texts_to_select(kFirstId + 99, kFirstId + 102);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    QGuiApplication::clipboard()->setText("прежнее");
    tt::drag(win(), QPointF(a.left() + 1, a.center().y()), QPointF(b.right() - 1, b.center().y()));
    settle();
    tt::key(win(), Qt::Key_C, Qt::ControlModifier);
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "строка 99\nстрока 100\nстрока 101\nстрока 102");
}

// Ctrl+C copies what is seen: with a dialog over the chat, a selection made in the chat before it
// opened copies nothing (the clipboard keeps what it had); once the dialog is gone it copies.
TEST_F(ChatViewTest, CtrlCWithADialogOverTheChatLeavesItsSelectionUncopied) {
    const std::int64_t first = kFirstId + 99;
    show_row(first);
    into_view("msgsel-" + std::to_string(first) + "-0");
    const QRectF a = tt::bounds(win(), "msgsel-" + std::to_string(first) + "-0");
    ASSERT_FALSE(a.isEmpty());
    win().bind_key("ctrl-c", "tamvex_text::CopySelection", "TamvexRoot");  // as the launch does
    tt::drag(win(), QPointF(a.left() + 1, a.center().y()), QPointF(a.right() - 1, a.center().y()));
    settle();
    ASSERT_EQ(win().selected_text(), "строка 99");
    bool confirmed = false;
    open_confirmation(*view, "Удалить канал", "Точно?", "Удалить", [&](AppView&) { confirmed = true; });
    settle();
    ASSERT_TRUE(chat_covered(*view));
    QGuiApplication::clipboard()->setText("прежнее");
    tt::key(win(), Qt::Key_C, Qt::ControlModifier);
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "прежнее");
    EXPECT_FALSE(confirmed);
    tt::key(win(), Qt::Key_Escape);
    settle();
    ASSERT_FALSE(chat_covered(*view));
    tt::key(win(), Qt::Key_C, Qt::ControlModifier);
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "строка 99");
}

// A page key held, a text selection held at the edge, or the scroll bar's thumb held, in one
// channel's chat scrolls that chat only: when a server event opens another channel meanwhile (the
// open one deleted), what follows leaves the chat opened at its foot.
TEST_F(ChatViewTest, AKeyThumbOrSelectionHeldInOneChatLeavesTheChannelAnEventOpenedAtItsFoot) {
    const auto send = [&](QEvent::Type type, bool repeat) {
        win().flush();
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : win().widget();
        QKeyEvent e(type, Qt::Key_PageUp, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(to, &e);
        settle();
    };
    QPointF on_bar;
    struct Case {
        const char* what;
        std::function<void()> begin, go_on;
    } const cases[] = {
        {"a held PageUp",
         [&] {
             tt::click(win(), "msgsel-" + std::to_string(kHello) + "-0");
             settle();
             send(QEvent::KeyPress, false);
         },
         [&] {
             for (int i = 0; i < 3; ++i) {
                 send(QEvent::KeyRelease, true);
                 send(QEvent::KeyPress, true);
             }
             send(QEvent::KeyRelease, false);
         }},
        {"a text selection held at the chat's top edge",
         [&] {
             const QRectF list = tt::bounds(win(), "chat-list");
             const QRectF t = tt::bounds(win(), "msgsel-" + std::to_string(kHello) + "-0");
             on_bar = QPointF(t.left() + 2, t.center().y());
             tt::move_to(win(), on_bar);
             tt::press_at(win(), on_bar);
             on_bar = QPointF(t.left() + 2, list.top() + 4);
             tt::move_to(win(), on_bar, Qt::LeftButton);
             const auto since = std::chrono::steady_clock::now();
             ASSERT_TRUE(wait_framed([&] {
                 return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(100);
             }));
         },
         [&] {
             const auto since = std::chrono::steady_clock::now();
             ASSERT_TRUE(wait_framed([&] {
                 return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300);
             }));
             tt::move_to(win(), on_bar + QPointF(2, 0), Qt::LeftButton);
             ASSERT_TRUE(wait_framed([&] {
                 return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500);
             }));
             tt::release_at(win(), on_bar + QPointF(2, 0));
             settle();
         }},
        {"a held thumb",
         [&] {
             const QRectF list = tt::bounds(win(), "chat-list");
             on_bar = QPointF(list.right() - 4, list.bottom() - 6);
             tt::move_to(win(), on_bar);
             tt::press_at(win(), on_bar);
             tt::move_to(win(), on_bar - QPointF(0, 40), Qt::LeftButton);
             settle();
         },
         [&] {
             tt::move_to(win(), on_bar - QPointF(0, 120), Qt::LeftButton);
             settle();
             tt::release_at(win(), on_bar - QPointF(0, 120));
             settle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_channel_at_its_foot();
        if (HasFatalFailure()) return;
        c.begin();
        ASSERT_FALSE(history().rows.at_bottom()) << "the first press scrolls the chat";
        view->dispatch_server_event(Json{{"t", "channel_deleted"}, {"channel_id", kChannel}});
        settle();
        const std::int64_t opened = view->servers.current_channel.value_or(0);
        ASSERT_NE(opened, kChannel);
        ASSERT_TRUE(wait_framed([&] {
            auto it = view->chat.histories.find(opened);
            return it != view->chat.histories.end() && it->second.loaded && !it->second.loading;
        }));
        c.go_on();
        EXPECT_TRUE(view->chat.histories.at(opened).rows.at_bottom()) << "the channel opened was scrolled";
    }
}

// A selection over a few messages stays what it was while new messages push the rows up under it,
// and while the wheel takes the view far up past where it started and back: Ctrl+C copies it
// there and after.
TEST_F(ChatViewTest, ASelectionKeepsItsTextWhileMessagesArriveAndTheWheelTakesItAway) {
    const std::int64_t first = kFirstId + 60, last = kFirstId + 63;
    const auto [a, b] = texts_to_select(first, last);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    const std::string want = "строка 60\nстрока 61\nстрока 62\nстрока 63";
    const auto copied = [&] {
        QGuiApplication::clipboard()->setText("прежнее");
        tt::key(win(), Qt::Key_C, Qt::ControlModifier);
        settle();
        return QGuiApplication::clipboard()->text().toStdString();
    };
    // From the start of the first message on to the end of the last; the wheel then goes up past
    // the row it started in.
    tt::drag(win(), QPointF(a.left() + 1, a.center().y()), QPointF(b.right() - 1, b.center().y()));
    settle();
    ASSERT_EQ(copied(), want);
    for (int i = 0; i < 3; ++i) {
        Json event;
        server.with_model([&](vdrm_test::Model& m) {
            const Json msg =
                m.new_message(kChannel, "100000000000000002", "новое " + std::to_string(i), QDateTime::currentMSecsSinceEpoch());
            m.messages[kChannel].push_back(msg);
            event = Json{{"t", "message_new"}, {"message", msg}, {"server_id", 1}};
        });
        const std::size_t held = history().messages.size();
        server.hub().broadcast(event);
        ASSERT_TRUE(run_until([&] { return history().messages.size() > held; }));
        settle();
    }
    EXPECT_EQ(copied(), want) << "after new messages";
    // Farther than the rows the list builds around its view (the row it started in stays built).
    const auto below_the_view = [&] {
        return tt::bounds(win(), id_of("msg", first)).top() - tt::bounds(win(), "chat-list").bottom();
    };
    for (int i = 0; i < 30 && below_the_view() < 1200; ++i) {
        tt::wheel(win(), "chat-list", 400);
        settle();
    }
    ASSERT_GT(below_the_view(), 1200);
    EXPECT_EQ(copied(), want) << "scrolled away";
    show_row(first);
    EXPECT_EQ(copied(), want) << "back in view";
}

// The isolate that keeps a mentioned name's direction marks in steers the drawing only: a drag over
// the mention copies the name as it reads, with no invisible marks for a paste or a search to trip on.
TEST_F(ChatViewTest, ADragOverAMentionCopiesTheNameWithoutItsIsolate) {
    const std::string id = "msgsel-" + std::to_string(kMention) + "-0";
    show_row(kMention);
    into_view(id);
    const QRectF t = tt::bounds(win(), id);
    ASSERT_FALSE(t.isEmpty());
    win().bind_key("ctrl-c", "tamvex_text::CopySelection", "TamvexRoot");
    QGuiApplication::clipboard()->setText("прежнее");
    tt::drag(win(), QPointF(t.left() + 1, t.center().y()), QPointF(t.right() + 40, t.center().y()));
    settle();
    tt::key(win(), Qt::Key_C, Qt::ControlModifier);
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "@ПриветБот как дела");
}

TEST_F(ChatViewTest, SelectionBarCopiesTimedLines) {
    toggle_message_selection(*view, kChannel, kHello);
    toggle_message_selection(*view, kChannel, kOwnLast);
    settle();
    EXPECT_EQ(tt::text_of(win(), "sel-count"), "Выбрано: 2");
    // A row click in selection mode toggles that row.
    show_row(kMarkup);
    tt::click(win(), id_of("sel-hit", kMarkup));
    settle();
    EXPECT_EQ(tt::text_of(win(), "sel-count"), "Выбрано: 3");
    tt::click(win(), "sel-copy");
    settle();
    auto hm = [&](std::int64_t id) {
        return QDateTime::fromMSecsSinceEpoch(view->chat.find_message(kChannel, id)->created_at).toString("HH:mm").toStdString();
    };
    const std::string want = "[" + hm(kOwnLast) + "] Демо: моё сообщение\n[" + hm(kMarkup) +
                             "] Алиса: **жирный** и `код`\n[" + hm(kHello) + "] Алиса: ПРИВЕТ всем";
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), want);
    EXPECT_EQ(view->status.status_text, "Скопировано: 3 сообщения");
}

// The four chips do not fit one line of the smallest window's composer: they wrap below the count,
// every chip and the count whole inside the bar; at the normal size the bar keeps its one line.
TEST_F(ChatViewTest, TheSelectionBarWrapsItsChipsInsideTheSmallestWindow) {
    toggle_message_selection(*view, kChannel, kOwnLast);
    settle();
    ASSERT_TRUE(shown("sel-del"));
    const double one_line = tt::bounds(win(), "sel-bar").height();
    EXPECT_EQ(one_line, 46) << "one line keeps the bar at its least height";
    const double count_height = tt::bounds(win(), "sel-count").height();
    const double chip_top = tt::bounds(win(), "sel-fwd").top();
    for (const char* id : {"sel-copy", "sel-del", "sel-cancel"})
        EXPECT_EQ(tt::bounds(win(), id).top(), chip_top) << id;

    main->window->widget()->resize(940, 560);
    view->notify();
    settle();
    const QRectF bar = tt::bounds(win(), "sel-bar"), count = tt::bounds(win(), "sel-count");
    EXPECT_EQ(count.height(), count_height) << "the count keeps to one line";
    EXPECT_GT(count.width(), 60);
    EXPECT_GT(bar.height(), one_line) << "a second line of chips";
    EXPECT_LT(bar.height(), 3 * one_line);
    for (const char* id : {"sel-fwd", "sel-copy", "sel-del", "sel-cancel"}) {
        const QRectF chip = tt::bounds(win(), id);
        EXPECT_TRUE(bar.adjusted(1, 1, -1, -1).contains(chip)) << id;
    }
}

TEST_F(ChatViewTest, SelectionCopyCountsMessagesNotLines) {
    server.with_model([](vdrm_test::Model& m) {
        for (Json& msg : m.messages[kChannel])
            if (msg["id"] == kHello) msg["content"] = "a\nb\nc";
    });
    refresh_open_channel(*view);
    ASSERT_TRUE(wait_framed([&] { return view->chat.find_message(kChannel, kHello)->content == "a\nb\nc"; }));
    toggle_message_selection(*view, kChannel, kHello);
    settle();
    tt::click(win(), "sel-copy");
    settle();
    EXPECT_EQ(view->status.status_text, "Скопировано: 1 сообщение");
    EXPECT_NE(QGuiApplication::clipboard()->text().toStdString().find("a\nb\nc"), std::string::npos);
}

TEST_F(ChatViewTest, AFailedPictureSaysSoAndLoadsAgainOnAClick) {
    const std::uint64_t n = static_cast<std::uint64_t>(kPicture) << 8 | 1;
    const std::string fail = "img-fail" + std::to_string(n), ready = "img" + std::to_string(n);
    show_row(kPicture);
    ASSERT_TRUE(wait_framed([&] { return shown(fail); }));
    into_view(fail);
    EXPECT_EQ(tt::text_of(win(), fail), "Картинка не загрузилась — нажми, чтобы повторить");
    // It stays failed on its own.
    clock.advance(std::chrono::seconds(120));
    settle();
    EXPECT_TRUE(shown(fail));
    // A good picture now; the click loads it again, and the placeholder stands in meanwhile.
    server.with_model([](vdrm_test::Model& m) { m.files["demo/pic.png"] = {red_png(), "image/png"}; });
    const std::string file_path = std::string(kApi) + "/files/demo/pic.png";
    server.inject_fault("GET", file_path, {.hold = "pic", .times = 1});
    tt::click(win(), fail);
    settle();
    EXPECT_FALSE(shown(fail));
    const tfw::Node* placeholder = nullptr;
    auto walk = [&](auto&& self, const tfw::Node* x) -> void {
        for (; x && !placeholder; x = x->next) {
            if (std::abs(x->w - 282) < 0.5 && std::abs(x->h - 182) < 0.5) placeholder = x;
            self(self, x->first);
        }
    };
    walk(walk, tt::find(win(), id_of("msg", kPicture)));
    EXPECT_TRUE(placeholder) << "no 282 x 182 placeholder while it loads";
    server.release("pic");
    ASSERT_TRUE(wait_framed([&] { return shown(ready); }));
    EXPECT_EQ(tt::bounds(win(), ready).size(), QSizeF(102, 52)) << "not enlarged, inside its 1 px border";
    // The picture opens in the lightbox, whose image menu opens where the right press was.
    tt::click(win(), ready);
    ASSERT_TRUE(wait_framed([&] { return shown("lb-img"); }));
    const QPointF at = tt::bounds(win(), "lb-img").center() + QPointF(10, 5);
    tt::click_at(win(), at, Qt::RightButton);
    settle();
    ASSERT_TRUE(shown("imenu"));
    EXPECT_NEAR(tt::bounds(win(), "imenu").left(), at.x(), 0.5);
    EXPECT_NEAR(tt::bounds(win(), "imenu").top(), at.y(), 0.5);
}

// The completion list open in the composer, and a menu opened by a right press on a message, which
// takes the keys: Escape closes the menu, and the list waits for the composer's own Escape.
TEST_F(ChatViewTest, EscapeClosesTheMenuOpenedBesideTheCompletionList) {
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    settle();
    show_row(kReacted);
    composer().focus();
    tt::type(composer(), ":smi");
    settle();
    ASSERT_TRUE(shown("ac-pop"));
    tt::click(win(), id_of("msg", kReacted), Qt::RightButton);
    settle();
    ASSERT_TRUE(shown("mm"));
    // Opened after the list, the menu lies over it.
    const QRectF both = tt::bounds(win(), "mm").intersected(tt::bounds(win(), "ac-pop"));
    ASSERT_FALSE(both.isEmpty()) << "the menu and the list should meet for the check";
    const tfw::Node* hit = win().hit_test(both.center());
    while (hit && hit->id != "mm") hit = hit->parent;
    EXPECT_NE(hit, nullptr) << "the menu is under the completion list";
    tt::key_focused(win(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shown("mm"));
    EXPECT_TRUE(shown("ac-pop"));
    composer().focus();
    tt::key_focused(win(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shown("ac-pop"));
    EXPECT_EQ(composer().value(), ":smi");
}

TEST_F(ChatViewTest, QuoteOfADeletedMessageSaysSoInsteadOfPaging) {
    show_row(kDeletedQuote);
    server.clear_requests();
    tt::click(win(), id_of("reply", kDeletedQuote));
    settle();
    EXPECT_EQ(view->status.status_text, "Исходное сообщение удалено");
    EXPECT_TRUE(server.requests_to(std::string(kApi) + "/channels/100/messages").empty());
    EXPECT_FALSE(history().loading);
}

// Qt reads the download folder from the user's folder list, not from the environment: a list of the
// test's own keeps the copies out of the user's folder and apart from those of a test run beside it.
void use_download_folder(const std::string& dir) {
    std::ofstream(dir + "/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << dir << "\"\n";
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
}

TEST_F(ChatViewTest, FileCardDownloadsInTheClientAndOpensTheLocalCopy) {
    use_download_folder(data_dir);
    show_row(kFile);
    const std::string card = "file" + std::to_string(static_cast<std::uint64_t>(kFile) << 8);
    tt::click(win(), card);
    ASSERT_TRUE(wait_framed([&] { return !opened_files.empty(); }));
    ASSERT_EQ(opened_files.size(), 1u);
    // The token-carrying address goes to no other program: only the local copy is opened.
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/files/demo/report.pdf").size(), 1u);
    const std::string local = opened_files[0].string();
    EXPECT_EQ(opened_files[0].parent_path(), std::filesystem::path(data_dir));
    std::ifstream in(local);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, "%PDF-1.4 test");
    std::filesystem::remove(local);
}

TEST_F(ChatViewTest, FileCardShowsTheBytesAsTheyComeIn) {
    use_download_folder(data_dir);
    const std::string body(256 << 10, 'b');
    server.with_model([&](vdrm_test::Model& m) { m.files["demo/report.pdf"] = {body, "application/pdf"}; });
    // Half the file comes, then the server waits.
    server.inject_fault("GET", std::string(kApi) + "/files/demo/report.pdf", {.hold_midway = "rest"});
    show_row(kFile);
    const std::string key = std::to_string(static_cast<std::uint64_t>(kFile) << 8);
    tt::click(win(), "file" + key);
    const std::string info = "file-info" + key;
    EXPECT_TRUE(wait_framed([&] { return shown(info) && tt::text_of(win(), info).starts_with("Скачиваю… 50% · "); }))
        << (shown(info) ? tt::text_of(win(), info) : std::string("no line"));
    EXPECT_EQ(tt::text_of(win(), info), ui::download_progress_text(128 << 10, 256 << 10));
    EXPECT_TRUE(opened_files.empty());
    server.release("rest");
    ASSERT_TRUE(wait_framed([&] { return !opened_files.empty(); }));
    std::ifstream in(opened_files[0]);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), body);
    EXPECT_FALSE(tt::text_of(win(), info).starts_with("Скачиваю")) << tt::text_of(win(), info);
    std::filesystem::remove(opened_files[0]);
}

TEST(DownloadProgressText, SaysTheShareWhenTheLengthIsKnown) {
    struct Case {
        std::uint64_t got, total;
        std::string starts;
    };
    const Case cases[] = {{0, 0, "Скачиваю… "}, {0, 1000, "Скачиваю… 0% · "}, {999, 1000, "Скачиваю… 99% · "},
                          {1000, 1000, "Скачиваю… 100% · "}, {5000, 1000, "Скачиваю… 100% · "}};
    for (const Case& c : cases) {
        const std::string t = ui::download_progress_text(c.got, c.total);
        EXPECT_TRUE(t.starts_with(c.starts)) << c.got << "/" << c.total << ": " << t;
        EXPECT_EQ(t.find('%') != std::string::npos, c.total != 0) << t;
    }
}

// Forty reactions wrap into lines under the newest message at the chat's foot: each line follows
// the one above by the bar's gap, and the row holds every line.
TEST_F(ChatViewTest, ManyReactionsWrapIntoLinesTheRowHolds) {
    Json list = Json::array();
    for (int i = 0; i < 40; ++i) {
        // Forty emoji from one block: a chip each.
        const char32_t cp = U'\U0001F600' + static_cast<char32_t>(i);
        list.push_back(Json{{"e", QString::fromUcs4(&cp, 1).toStdString()},
                            {"r", Json::array({"100000000000000002"})}});
    }
    server.hub().broadcast(
        {{"t", "message_reactions"}, {"id", kHello}, {"channel_id", kChannel}, {"reactions", list}});
    ASSERT_TRUE(wait_framed([&] {
        for (const Message& x : history().messages)
            if (x.id == kHello) return x.reactions.size() == 40;
        return false;
    }));
    settle();
    const std::uint64_t base = static_cast<std::uint64_t>(kHello) << 8;
    const auto chip = [&](int i) { return tt::bounds(win(), "rx" + std::to_string(base | i)); };
    const QRectF first = chip(0), last = chip(39);
    ASSERT_FALSE(first.isEmpty());
    std::vector<double> tops;
    for (int i = 0; i < 40; ++i)
        if (tops.empty() || chip(i).top() > tops.back() + 1) tops.push_back(chip(i).top());
    ASSERT_GE(tops.size(), 2u) << "the chips wrap";
    for (std::size_t l = 1; l < tops.size(); ++l)
        EXPECT_NEAR(tops[l] - tops[l - 1], first.height() + 4, 1) << "line " << l;
    const QRectF row = tt::bounds(win(), id_of("msg", kHello));
    EXPECT_LE(last.bottom(), row.bottom() + 0.5);
    EXPECT_LE(row.bottom() - last.bottom(), 30) << "the row is no taller than its lines";
}

}  // namespace
}  // namespace tamvex::testing
