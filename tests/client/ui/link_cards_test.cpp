/*
 * Drives the main window against a local test server and checks the cards that links in messages
 * produce: invitations, videos and the video player. The fixture seeds the server, signs in and
 * opens one channel; tests then add messages that exist only in the client. Drawing such a message
 * requests the previews of its links, and the replies land in maps of the view that the next
 * frames read. Tests therefore wait until no preview is loading before they read a card. Server
 * faults change or hold single replies, and the virtual clock ages the stored previews.
 */
#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/embeds/commands.h"
#include "app/embeds/state.h"
#include "app/environment.h"
#include "app/layers/layer.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "client/app/app_fixture.h"
#include "client/ui/main_window_fixture.h"

#include "app/layers/confirmation.h"
#include "app/layers/popups.h"
#include "app/nav/commands.h"
#include "links/embed_links.h"
#include "net/session_file.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "ui/chat/embeds.h"
#include "ui/main_window.h"
#include "ui/window_options.h"

#include <QDateTime>

#include <chrono>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;
using vdrm_test::Json;
using namespace std::chrono_literals;

constexpr std::int64_t kChannel = 100;
// The server the invitations lead to. The signed-in user is not a member at first, which is what
// gives the card a join button.
constexpr std::int64_t kNewServer = 3;
// The seeded messages, oldest first; the newest are in view.
// The seeded messages, both short enough to stay in view; cards come in newer messages.
constexpr std::int64_t kPlain = 9001, kOwn = 9002;

// Eleven characters with both an underscore and a hyphen, so a link parser that stops at either
// would lose the card.
constexpr const char* kVideo = "Ab3_x-9QzK1";

std::string invite_link(std::string_view code) { return "tamvex-vendrimoor://invite/" + std::string(code); }

void seed(vdrm_test::Model& m) {
    Json s3{{"id", kNewServer},
            {"name", "Новый мир"},
            {"icon", ""},
            {"owner", "100000000000000002"},
            {"role", ""}};
    s3["categories"] = Json::array();
    s3["channels"] = Json::array();
    // The only member is the other user, hence "1 участник" on the card.
    s3["members"] =
        Json::array({Json{{"tid", "100000000000000002"}, {"role", "owner"}, {"roles", Json::array()}}});
    s3["roles"] = Json::array();
    m.servers.push_back(s3);
    // A `max_uses` of 0 sets no limit: this code can still be joined. The next one has 1 use out
    // of 1 and is reported as used up.
    m.invites.push_back(Json{{"code", "JoinMe42"},
                             {"server_id", kNewServer},
                             {"max_uses", 0},
                             {"uses", 0},
                             {"expires_at", nullptr},
                             {"inviter", m.user_brief("100000000000000002")}});
    m.invites.push_back(Json{{"code", "Full1111"},
                             {"server_id", kNewServer},
                             {"max_uses", 1},
                             {"uses", 1},
                             {"expires_at", nullptr},
                             {"inviter", m.user_brief("100000000000000002")}});
    auto& list = m.messages[kChannel];
    // Drops the messages the model brings along, so that just the two below are in the channel.
    list.clear();
    // An hour back, plus one minute for each id above 9000: 9001 is 59 minutes old and 9002 is 58.
    // Both lie in the past, in id order.
    const std::int64_t start = QDateTime::currentMSecsSinceEpoch() - 60 * 60'000;
    auto post = [&](std::int64_t id, const std::string& tid, std::string content) {
        Json b = m.user_brief(tid);
        list.push_back(Json{{"id", id}, {"channel_id", kChannel}, {"author", tid}, {"login", b["login"]},
                            {"display", b["display"]}, {"avatar", ""}, {"content", std::move(content)},
                            {"attachments", Json::array()}, {"created_at", start + (id - 9000) * 60'000}});
    };
    post(kPlain, "100000000000000002", "просто текст без ссылок");
    post(kOwn, "100000000000000001", "моё сообщение");
}

// Joins the texts of the subtree in drawing order with nothing between them, so a search string
// must not count on a space where two nodes meet. A missing node gives an empty string, which
// makes a check for a missing card fail rather than crash.
std::string all_text(const tfw::Node* n) {
    std::string s;
    if (!n) return s;
    if (n->kind == tfw::Kind::Text) s += n->text;
    for (const tfw::Node* c = n->first; c; c = c->next) s += all_text(c);
    return s;
}

// Stops at the first picture found; a null node holds none.
bool holds_image(const tfw::Node* n) {
    if (!n) return false;
    if (n->kind == tfw::Kind::Image) return true;
    for (const tfw::Node* c = n->first; c; c = c->next)
        if (holds_image(c)) return true;
    return false;
}

// Builds the element id from the message and the card's position in it. Message 20000 at position
// 1 has the number 20000 * 16 + 1 = 320001, so its invitation card is "inv-card-320001". Positions
// count separately for invitations and videos, as the name in front keeps them apart.
std::string card_id(std::string_view name, std::int64_t message, unsigned pos) {
    return std::string(name) + "-" + std::to_string(ui::embed_card_number(message, pos));
}

// A player host whose page loads at once; it records what the frames made of it.
struct FakeHost final : PlayerHost {
    bool loaded() const override { return true; }
    std::optional<std::string> error() const override { return std::nullopt; }
    bool window_alive() const override { return alive; }
    // Where the player is placed does not matter here, only that a frame placed it.
    void place(const PlayerPlacement&, double) override { ++places; }
    void set_visible(bool v) override { visible = v; }
    bool alive = true;
    bool visible = false;
    int places = 0;
};

class CardsTest : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // The model is filled before the window opens, so the first load already brings the new
        // server's invitations and the two messages.
        server.with_model(seed);
        // Must come before the window opens, which then starts signed in.
        ASSERT_TRUE(save_demo_session());
        open_main_window();
        // The cards' pictures come from the local server, never from the video site.
        view->chat.embeds.thumbnail_origin = server.base_url();
        settle();
        open_channel_at_rest(kChannel);
        ASSERT_TRUE(wait_framed([&] { return previews_settled(); }));
    }
    // True when no entry of either map is loading, and so also when both are empty. It says
    // something about a new message only after a frame has drawn its card and made the entry,
    // which `show_message` sees to.
    bool previews_settled() {
        for (const auto& [code, e] : view->servers.invite_previews)
            if (e.loading) return false;
        for (const auto& [id, e] : view->chat.embeds.youtube_meta)
            if (e.loading) return false;
        return true;
    }
    std::string text_in(std::string_view id) { return all_text(tt::find(win(), id)); }
    // A message of the open channel that only this client has, newest of all.
    std::int64_t show_message(std::string content, std::string author = "100000000000000002") {
        Message m;
        // Local ids start at 20000, above the seeded 9001 and 9002, and are never reused within a
        // test, so no two cards share a number.
        m.id = next_local++;
        m.channel_id = kChannel;
        m.author = std::move(author);
        m.display = "Алиса";
        m.content = std::move(content);
        m.created_at = QDateTime::currentMSecsSinceEpoch();
        // Goes straight into the loaded history without a request. `at` throws if the channel has
        // no history, so the channel must be open first.
        upsert_message(view->chat.histories.at(kChannel), std::move(m));
        view->notify();
        // The frame drawn here is what asks for the previews of the new links.
        settle();
        // The counter has already moved on, so this is the id just used.
        return next_local - 1;
    }

    // Holds one link of each kind, the video first. Its start time, 1m30s, is what the title test
    // later expects as 90 s.
    std::int64_t show_mixed() {
        return show_message(std::string("сначала видео https://www.youtube.com/watch?v=") + kVideo + "&t=1m30s потом " +
                            invite_link("JoinMe42"));
    }

    std::int64_t next_local = 20000;
};

TEST_F(CardsTest, InviteCardsStandAboveVideoCardsAndRepeatCodesShareOneRequest) {
    // A message without links gets no card of either kind.
    EXPECT_FALSE(shown(card_id("inv-card", kPlain, 0)));
    EXPECT_FALSE(shown(card_id("yt-card", kPlain, 0)));
    // The video comes first in the text, its invite card first in the column.
    const std::int64_t mixed = show_mixed();
    ASSERT_TRUE(wait_framed([&] { return previews_settled(); }));
    const QRectF invite = tt::bounds(win(), card_id("inv-card", mixed, 0));
    const QRectF video = tt::bounds(win(), card_id("yt-card", mixed, 0));
    ASSERT_FALSE(invite.isEmpty());
    ASSERT_FALSE(video.isEmpty());
    // The gap between the cards is 8, and the subtraction also proves that the invitation is on
    // top.
    EXPECT_NEAR(video.top() - invite.bottom(), 8, 0.5);
    EXPECT_EQ(invite.width(), 432);
    EXPECT_EQ(video.width(), 480);
    // Four different codes and one repeat: three cards at positions 0 to 2.
    const std::int64_t four = show_message(invite_link("JoinMe42") + " " + invite_link("Gone0000") + " " +
                                           invite_link("JoinMe42") + " " + invite_link("Full1111") + " " +
                                           invite_link("Fourth44"));
    ASSERT_TRUE(wait_framed([&] { return previews_settled(); }));
    // JoinMe42 takes position 0 and Gone0000 position 1. The repeated JoinMe42 is skipped,
    // Full1111 takes position 2, and Fourth44 gets no card because three is the limit.
    for (unsigned pos = 0; pos < 3; ++pos) EXPECT_TRUE(shown(card_id("inv-card", four, pos))) << pos;
    EXPECT_FALSE(shown(card_id("inv-card", four, 3)));
    // Gone0000 is not among the seeded invitations, so the server does not find it and the card
    // has to explain that.
    const std::string gone = text_in(card_id("inv-card", four, 1));
    EXPECT_NE(gone.find("Недействительное приглашение"), std::string::npos) << gone;
    EXPECT_NE(gone.find("Приглашение не найдено"), std::string::npos) << gone;
    EXPECT_NE(text_in(card_id("inv-card", four, 2)).find("Приглашение исчерпано"), std::string::npos);
    // A card for an invitation that cannot be used offers no button.
    EXPECT_FALSE(shown(card_id("inv-btn", four, 1)));
    // The same code in three messages: one entry, one request.
    const std::int64_t own = show_message("мой сервер " + invite_link("JoinMe42"), "100000000000000001");
    // The author is the signed-in user, so the heading is worded for the sender and not for the
    // one invited.
    EXPECT_NE(text_in(card_id("inv-card", own, 0)).find("ТЫПРИГЛАСИЛНАСЕРВЕР"), std::string::npos);
    // Three messages and four links used this code; the stored preview served all but the first.
    EXPECT_EQ(requests("/invites/JoinMe42"), 1u);
    EXPECT_EQ(requests(std::string("/embed/youtube/") + kVideo), 1u);
}

TEST_F(CardsTest, VideoCardPictureComesFromThePictureHost) {
    const std::int64_t id = show_message(std::string("https://youtu.be/") + kVideo);
    const std::string frame = card_id("yt-frame", id, 0);
    // The picture arrives on its own after the card is drawn, so the frame is polled until it
    // holds one.
    ASSERT_TRUE(wait([&] { return holds_image(tt::find(win(), frame)); }));
    EXPECT_EQ(server.requests_to(std::string("/vi/") + kVideo + "/hqdefault.jpg").size(), 1u);
}

TEST_F(CardsTest, InviteCardShowsTheServerAndItsCounts) {
    const std::int64_t mixed = show_mixed();
    // The first frame shows the skeleton with the accent strip.
    EXPECT_TRUE(fetch_invite_preview(*view, "JoinMe42", false).loading);
    // There is nothing to join until the reply is in, so the skeleton has no button.
    EXPECT_FALSE(shown(card_id("inv-btn", mixed, 0)));
    ASSERT_TRUE(wait_framed([&] { return previews_settled(); }));
    const std::string other = text_in(card_id("inv-card", mixed, 0));
    EXPECT_NE(other.find("ТЕБЯПРИГЛАСИЛИНАСЕРВЕР"), std::string::npos) << other;
    EXPECT_NE(other.find("Новый мир"), std::string::npos);
    // Stands in for the missing icon: the first letters of the two words of the name.
    EXPECT_NE(other.find("НМ"), std::string::npos);
    EXPECT_NE(other.find("0 в сети"), std::string::npos) << "its one member has no session open";
    EXPECT_NE(other.find("1 участник"), std::string::npos);
    EXPECT_EQ(tt::text_of(win(), card_id("inv-btn", mixed, 0)), "ПРИСОЕДИНИТЬСЯ");
}

TEST_F(CardsTest, JoinButtonJoinsOnceAndTurnsIntoGo) {
    const std::int64_t mixed = show_mixed();
    ASSERT_TRUE(wait_framed([&] { return previews_settled(); }));
    // Holds the reply to the join until it is released below, so there is time for a second click
    // while the first request still runs.
    server.inject_fault("POST", std::string(kApi) + "/invites/JoinMe42/join", vdrm_test::Fault{.hold = "join", .times = 1});
    const std::string btn = card_id("inv-btn", mixed, 0);
    tt::click(win(), btn);
    // Checked before settling: the click itself marks the code as being joined, without waiting
    // for a frame or a reply.
    ASSERT_TRUE(view->servers.joining_invites.contains("JoinMe42"));
    settle();
    EXPECT_FLOAT_EQ(tt::style(win(), btn).opacity, 0.6f);
    EXPECT_EQ(tt::style(win(), btn).cursor, tfw::Cursor::Default);
    // Falls while the code is marked, so it must send nothing. The single request counted after
    // the release proves it.
    tt::click(win(), btn);
    settle();
    server.release("join");
    // Both parts matter: the server must be in the list, and the card's preview must have come to
    // rest.
    ASSERT_TRUE(wait_framed([&] { return view->servers.find_server(kNewServer) && previews_settled(); }));
    EXPECT_EQ(requests("/invites/JoinMe42/join"), 1u);
    // The join opened the new server; back in the channel the card offers to go there.
    open_server_view(*view, 1);
    open_channel(*view, kChannel);
    // Local messages are written directly into the history, so its load has to end first, or the
    // reply could replace what is added next.
    ASSERT_TRUE(wait_framed([&] { return !view->chat.histories.at(kChannel).loading; }));
    // The earlier message was known to this client alone, so the link is posted again instead of
    // relying on that card.
    const std::int64_t again = show_message("ещё раз " + invite_link("JoinMe42"));
    const std::string go = card_id("inv-btn", again, 0);
    EXPECT_EQ(tt::text_of(win(), go), "ПЕРЕЙТИ");
    tt::click(win(), go);
    settle();
    // With membership in place the button only opens the server and joins nothing.
    EXPECT_EQ(view->servers.current_server, std::optional<std::int64_t>(kNewServer));
}

// Replies the server could send for a code, and what the card makes of them.
TEST_F(CardsTest, HostilePreviewRepliesEndInAReadableCard) {
    struct Case {
        const char* code;
        std::string body;
        unsigned status;
        std::vector<std::string> expect;
    };
    // A `valid` that is the string "true" does not count as true, and a valid reply without a
    // server is refused too. Odd fields in a server fall back one by one: no name gives "Сервер"
    // with the letters "СЕ", a text for `online` gives 0, and an empty name gives "?". The counts
    // check the plural: 111 takes "участников", 22 "участника" and -21 "участник". The "ß" grows
    // to "SS" in capitals, hence "SSB".
    const std::vector<Case> cases = {
        {"Txt00001", R"({"invite":"text"})", 200, {"Недействительное приглашение", "Приглашение недействительно"}},
        {"Emp00001", R"({})", 200, {"Приглашение недействительно"}},
        {"Nul00001", R"({"invite":null})", 200, {"Приглашение недействительно"}},
        {"Htm00001", "<html>nope</html>", 200, {"Приглашение недействительно"}},
        {"Str00001", R"({"invite":{"valid":"true","server":{"name":"X"}}})", 200, {"Приглашение недействительно"}},
        {"Nos00001", R"({"invite":{"valid":true}})", 200, {"Приглашение недействительно"}},
        {"Rsn00001", R"({"invite":{"valid":false,"reason":"Бан"}})", 200, {"Бан"}},
        {"Odd00001", R"({"invite":{"valid":true,"server":{"id":1.5,"online":"x","members":111}}})", 200,
         {"Сервер", "СЕ", "0 в сети", "111 участников", "ПРИСОЕДИНИТЬСЯ"}},
        {"Neg00001", R"({"invite":{"valid":true,"member":true,"server":{"id":99,"name":"","members":-21}}})", 200,
         {"-21 участник", "?", "ПЕРЕЙТИ"}},
        {"Big00001", R"({"invite":{"valid":true,"server":{"id":18446744073709551615,"name":"ß b","members":22}}})", 200,
         {"SSB", "22 участника"}},
        {"Nf000404", R"({"error":"no"})", 404, {"Приглашение не найдено"}},
        {"Ex000401", R"({"error":"expired"})", 401, {"сессия истекла"}},
        {"Er000500", R"({"error":"boom"})", 500, {"boom"}},
    };
    // All replies are in place before the first message, because drawing a card sends its request
    // at once.
    for (const Case& c : cases)
        server.inject_fault("GET", std::string(kApi) + "/invites/" + c.code,
                            vdrm_test::Fault{.status = c.status, .body = c.body});
    for (const Case& c : cases) {
        // Each case has its own code, so no stored preview can answer for another case.
        const std::int64_t id = show_message("держи " + invite_link(c.code));
        ASSERT_TRUE(wait_framed([&] { return previews_settled(); })) << c.code;
        const std::string shown_text = text_in(card_id("inv-card", id, 0));
        for (const std::string& want : c.expect)
            EXPECT_NE(shown_text.find(want), std::string::npos) << c.code << ": " << shown_text;
    }
    // An expired session on a preview only shows in the card.
    EXPECT_EQ(view->session.phase, ClientPhase::Main);
    // Nor may the expiry be announced in the status line.
    EXPECT_FALSE(view->status.status_text.has_value() && view->status.status_text->find("сессия") != std::string::npos);
}

TEST_F(CardsTest, PreviewRepliesLandUnderTheirOwnCodeAndFreshnessCounts) {
    // Held back so that the later request is answered first. If replies were matched by order, the
    // texts would change places.
    server.inject_fault("GET", std::string(kApi) + "/invites/Slow0001",
                        vdrm_test::Fault{.body = R"({"invite":{"valid":false,"reason":"медленный"}})", .hold = "slow"});
    const std::int64_t slow = show_message(invite_link("Slow0001"));
    const std::int64_t quick = show_message(invite_link("Quick001"));
    // Waits for this code alone; `previews_settled` would never hold while the slow one is kept
    // back.
    ASSERT_TRUE(wait_framed([&] { return !view->servers.invite_previews.at("Quick001").loading; }));
    EXPECT_TRUE(view->servers.invite_previews.at("Slow0001").loading);
    EXPECT_NE(text_in(card_id("inv-card", quick, 0)).find("Приглашение не найдено"), std::string::npos);
    // While the first request runs, even a forced look-up starts nothing.
    (void)fetch_invite_preview(*view, "Slow0001", true);
    EXPECT_TRUE(fetch_invite_preview(*view, "Slow0001", false).loading);
    server.release("slow");
    ASSERT_TRUE(wait_framed([&] { return !view->servers.invite_previews.at("Slow0001").loading; }));
    EXPECT_NE(text_in(card_id("inv-card", slow, 0)).find("медленный"), std::string::npos);
    // The slow code was drawn, forced and looked up again, and still only one request went out.
    EXPECT_EQ(requests("/invites/Slow0001"), 1u);
    // Codes are stored as written, with their capitals; a lower-cased key would mix up different
    // invitations.
    EXPECT_EQ(view->servers.invite_previews.count("slow0001"), 0u);
    // Exactly 60 s is fresh; a moment later the code is asked again and the old text stays meanwhile.
    const auto age = view->now() - view->servers.invite_previews.at("Quick001").fetched_at;
    // Adds only what is missing to a full minute: an entry that is already 2 s old gets 58 s more.
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(60s - age));
    (void)fetch_invite_preview(*view, "Quick001", false);
    EXPECT_EQ(requests("/invites/Quick001"), 1u);
    clock.advance(1ms);
    // The look-up starts the new request but returns the old entry, not marked as loading, so the
    // card does not fall back to the skeleton. Even the "not found" answer is kept as an
    // invitation and shown meanwhile.
    const InvitePreview refreshing = fetch_invite_preview(*view, "Quick001", false);
    EXPECT_FALSE(refreshing.loading);
    EXPECT_TRUE(refreshing.invite.has_value());
    // The second request is sent in the background, so it is waited for.
    ASSERT_TRUE(wait_framed([&] { return requests("/invites/Quick001") == 2; }));
}

TEST_F(CardsTest, VideoCardTextsFollowTheMetadataReply) {
    struct Case {
        const char* id;
        std::string body;
        unsigned status;
        std::string title;
        std::optional<std::string> author;
        bool unavailable;
    };
    // Only the boolean false makes a video unavailable; the string "false" does not, and its title
    // is used. An empty title, a reply that is no object and a server error all give the general
    // title, while a single space counts as a title and stays. An empty author is treated as none.
    const std::vector<Case> cases = {
        {"Unav_000001", R"({"ok":false,"author":"Канал"})", 200, "Видео недоступно", "Канал", true},
        {"OkTxt000001", R"({"ok":"false","title":"Настоящее"})", 200, "Настоящее", std::nullopt, false},
        {"Empty000001", R"({"title":"","author":""})", 200, "Видео на YouTube", std::nullopt, false},
        {"Array000001", R"([1,2])", 200, "Видео на YouTube", std::nullopt, false},
        {"Space000001", R"({"title":" "})", 200, " ", std::nullopt, false},
        {"Fail0000001", R"({"error":"x"})", 500, "Видео на YouTube", std::nullopt, false},
    };
    for (const Case& c : cases)
        server.inject_fault("GET", std::string(kApi) + "/embed/youtube/" + c.id,
                            vdrm_test::Fault{.status = c.status, .body = c.body});
    for (const Case& c : cases) {
        const std::int64_t id = show_message(std::string("https://youtu.be/") + c.id);
        ASSERT_TRUE(wait_framed([&] { return previews_settled(); })) << c.id;
        const std::string card = card_id("yt-card", id, 0);
        EXPECT_EQ(tt::text_of(win(), card_id("yt-title", id, 0)), c.title) << c.id;
        const std::string all = text_in(card);
        // Compares presence with expectation, so a card that shows an author it should not have
        // fails as well.
        EXPECT_EQ(all.find("Канал") != std::string::npos, c.author.has_value()) << c.id << ": " << all;
        // Only an unavailable video is dimmed; a failed request leaves the frame at full opacity.
        EXPECT_FLOAT_EQ(tt::style(win(), card_id("yt-frame", id, 0)).opacity, c.unavailable ? 0.55f : 1.f) << c.id;
    }
    // A reply, even an odd one, is never asked again; a failure only after 60 s, at the next
    // frame that draws its card (an idle window draws none, so one is asked for).
    clock.advance(61s);
    view->notify();
    settle();
    // The array was no useful reply, yet it was a reply, so it stays settled after 61 s.
    EXPECT_EQ(requests("/embed/youtube/Array000001"), 1u);
    // The error is retried once its minute is over, which makes two requests.
    ASSERT_TRUE(wait_framed([&] { return requests("/embed/youtube/Fail0000001") == 2; }));
}

TEST_F(CardsTest, TitleOpensTheWatchPageAndShortsTakeTheirOwnSize) {
    const std::int64_t mixed = show_mixed();
    ASSERT_TRUE(wait_framed([&] { return previews_settled(); }));
    tt::click(win(), card_id("yt-title", mixed, 0));
    settle();
    ASSERT_EQ(opened.size(), 1u);
    // The link's 1m30s is turned into seconds, 60 + 30 = 90, and the address is built anew from
    // the id.
    EXPECT_EQ(opened[0], std::string("https://www.youtube.com/watch?v=") + kVideo + "&t=90s");
    const std::int64_t shorts = show_message("https://www.youtube.com/shorts/Sh0rt_vid-1?t=30");
    EXPECT_EQ(tt::bounds(win(), card_id("yt-card", shorts, 0)).width(), 300);
    // The height depends on the window, so the expected value is worked out from the current
    // window size.
    EXPECT_NEAR(tt::bounds(win(), card_id("yt-frame", shorts, 0)).height(),
                ui::youtube_media_height(true, float(win().logical_size().height())), 0.01);
}

TEST(CardsGeometry, ShortsMediaHeightFollowsTheViewport) {
    // At a height of 500 the result is 360, a share of 72%. The same share would give 720 at 1000
    // and 216 at 300, so these are held to 533.33, which is 300 * 16 / 9, and to 240. A normal
    // video is 480 * 9 / 16 = 270 whatever the window.
    EXPECT_NEAR(ui::youtube_media_height(true, 1000), 533.3333f, 0.001);
    EXPECT_FLOAT_EQ(ui::youtube_media_height(true, 300), 240);
    EXPECT_FLOAT_EQ(ui::youtube_media_height(true, 500), 360);
    EXPECT_FLOAT_EQ(ui::youtube_media_height(false, 1000), 270);
    // Every message has 16 numbers: message 7 starts at 112, so position 2 gives 114. A position
    // of 16 would run into the next message.
    EXPECT_EQ(ui::embed_card_number(7, 2), 7u * 16 + 2);
}

TEST_F(CardsTest, PlayerOpensInItsCardExpandsAndCloses) {
    const std::int64_t mixed = show_mixed();
    ASSERT_TRUE(wait_framed([&] { return previews_settled(); }));
    const std::string frame = card_id("yt-frame", mixed, 0);
    // The player's buttons carry this number too, which ties them to the card they were opened
    // from.
    const std::uint64_t n = ui::embed_card_number(mixed, 0);
    tt::click(win(), frame);
    settle();
    ASSERT_TRUE(view->chat.embeds.youtube_player.has_value());
    // The player takes the place of the preview frame while it is open.
    EXPECT_FALSE(shown(frame));
    EXPECT_EQ(tt::text_of(win(), "yt-expand-" + std::to_string(n)), "Увеличить");
    const std::string card = text_in(card_id("yt-card", mixed, 0));
    // The test supplies no player host, so the card shows the explanation and points to the
    // browser button.
    EXPECT_NE(card.find(kPlayerMissingText), std::string::npos) << card;
    EXPECT_NE(card.find("используй кнопку «В браузере»"), std::string::npos);
    // Enlarged: the layer takes over, the card says where the player went.
    tt::click(win(), "yt-expand-" + std::to_string(n));
    settle();
    ASSERT_TRUE(shown("yt-layer"));
    EXPECT_NE(text_in("yt-layer").find(kPlayerMissingText), std::string::npos);
    EXPECT_NE(text_in(card_id("yt-card", mixed, 0)).find("Плеер открыт поверх чата"), std::string::npos);
    // The card keeps its button while the layer is up, with the label turned round.
    EXPECT_EQ(tt::text_of(win(), "yt-expand-" + std::to_string(n)), "Свернуть");
    // A popup covers it; closing the popup brings it back.
    open_layer(view->layers, QuickReactions{{100, 100, 30, 26}, kChannel, mixed});
    view->notify();
    settle();
    // The popup hides the layer without closing the player, which is why nothing has to be opened
    // again when it goes.
    EXPECT_FALSE(shown("yt-layer"));
    close_layer<QuickReactions>(view->layers);
    view->notify();
    settle();
    EXPECT_TRUE(shown("yt-layer"));
    tt::click(win(), "yt-shrink");
    settle();
    EXPECT_FALSE(shown("yt-layer"));
    // Shrinking goes back to the card; only closing ends the player.
    EXPECT_TRUE(view->chat.embeds.youtube_player.has_value());
    // Another card's frame replaces the player; the browser button closes it before opening.
    const std::int64_t other = show_message("https://youtu.be/Other_vid_1?t=5");
    ASSERT_TRUE(wait_framed([&] { return previews_settled(); }));
    const std::uint64_t m = ui::embed_card_number(other, 0);
    tt::click(win(), card_id("yt-frame", other, 0));
    settle();
    ASSERT_TRUE(view->chat.embeds.youtube_player.has_value());
    // There is one player at a time, and its card number shows that it has moved to the new
    // message.
    EXPECT_EQ(view->chat.embeds.youtube_player->card, m);
    tt::click(win(), "yt-browser-" + std::to_string(m));
    settle();
    EXPECT_FALSE(view->chat.embeds.youtube_player.has_value());
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), "https://www.youtube.com/watch?v=Other_vid_1&t=5s");
    // With the player closed, the card shows its preview frame again and can be clicked once more.
    EXPECT_TRUE(shown(card_id("yt-frame", other, 0)));
    // Enlarged and closed from the layer.
    tt::click(win(), card_id("yt-frame", other, 0));
    settle();
    // Enlarged by a direct call this time, so that the close button of the layer can be tried.
    toggle_youtube_player_expanded(*view);
    settle();
    tt::click(win(), "yt-pop-close");
    settle();
    EXPECT_FALSE(view->chat.embeds.youtube_player.has_value());
    EXPECT_FALSE(shown("yt-layer"));
}

TEST_F(CardsTest, PlayerWindowShowsOnlyWhileOneSurfacePlacesItUncovered) {
    const std::int64_t mixed = show_mixed();
    ASSERT_TRUE(wait_framed([&] { return previews_settled(); }));
    // Shared, so the test can still read and change the host after the view has let go of its
    // player.
    auto host = std::make_shared<FakeHost>();
    // Hands out the same host each time, so the player opened at the end of the test reports here
    // as well.
    view->chat.embeds.make_player_host = [host](const PlayerHostRequest&) -> PlayerHostResult { return host; };
    // Every frame places the window once, from the card or from the layer.
    auto paint = [&] {
        // Two rounds, so that a change made while the first is drawn has taken effect by the time
        // the test looks.
        settle();
        settle();
    };
    tt::click(win(), card_id("yt-frame", mixed, 0));
    paint();
    ASSERT_TRUE(view->chat.embeds.youtube_player.has_value());
    EXPECT_TRUE(host->visible);
    EXPECT_GT(host->places, 0);
    // The completion popup, typed open, and the profile card, clicked open, hide it too.
    tfw::TextInput& composer = composer_input(*view);
    composer.focus();
    // Typing "@" opens the completion popup, which must not end up beneath the player's window.
    tt::type(composer, "@");
    paint();
    ASSERT_TRUE(view->chat.autocomplete.has_value());
    EXPECT_FALSE(host->visible);
    tt::key_input(composer, Qt::Key_Escape);
    // Removes the "@", so that no completion is left to open again.
    composer.set_value("");
    paint();
    ASSERT_FALSE(view->chat.autocomplete.has_value());
    EXPECT_TRUE(host->visible);
    tt::click(win(), "author-av" + std::to_string(mixed));
    paint();
    ASSERT_TRUE(shown("uprof"));
    EXPECT_FALSE(host->visible);
    tt::key(win(), Qt::Key_Escape);
    paint();
    ASSERT_FALSE(shown("uprof"));
    EXPECT_TRUE(host->visible);
    toggle_youtube_player_expanded(*view);
    paint();
    // The layer now places the same window, so moving from the card to the layer must leave it
    // visible.
    EXPECT_TRUE(host->visible);
    open_layer(view->layers, QuickReactions{{100, 100, 30, 26}, kChannel, mixed});
    view->notify();
    paint();
    EXPECT_FALSE(host->visible);
    close_layer<QuickReactions>(view->layers);
    view->notify();
    paint();
    EXPECT_TRUE(host->visible);
    // A window that went away takes the player with it.
    host->alive = false;
    // The host cannot announce that its window is gone; a frame has to ask `window_alive`, so one
    // is requested.
    view->notify();
    paint();
    EXPECT_FALSE(view->chat.embeds.youtube_player.has_value());
    // Leaving the channel drops a player opened in it.
    host->alive = true;
    collapse_youtube_player(*view);
    tt::click(win(), card_id("yt-frame", mixed, 0));
    paint();
    ASSERT_TRUE(view->chat.embeds.youtube_player.has_value());
    // The player belongs to the channel it was opened in and does not follow the user to the next
    // one.
    open_channel(*view, 101);
    paint();
    EXPECT_FALSE(view->chat.embeds.youtube_player.has_value());
}

TEST_F(CardsTest, PlayerRefusesAnIdThatIsNoVideoAndBrowserTakesOnlyWebAddresses) {
    // The id contains a space and is refused before any player exists; the user gets a status text
    // instead.
    open_youtube_player(*view, "bad id", 0, false, 1);
    EXPECT_FALSE(view->chat.embeds.youtube_player.has_value());
    ASSERT_TRUE(view->status.status_text.has_value());
    EXPECT_EQ(*view->status.status_text, "Некорректная ссылка YouTube");
    // Three addresses have a scheme that is not for the web. The last has the right scheme but no
    // host and is turned down too.
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "https:///nohost"})
        EXPECT_FALSE(open_web_address(*view, address)) << address;
    EXPECT_TRUE(opened.empty());
}

TEST_F(CardsTest, RowActionsAndToast) {
    // A second reply replaces the first.
    const std::string reply_a = "act-reply-" + std::to_string(kPlain), reply_b = "act-reply-" + std::to_string(kOwn);
    // The row's action buttons are reached by hovering the message first, so each click below has
    // its own hover.
    tt::hover(win(), "msg" + std::to_string(kPlain));
    tt::click(win(), reply_a);
    settle();
    ASSERT_TRUE(view->chat.reply_to.has_value());
    EXPECT_EQ(view->chat.reply_to->message_id, kPlain);
    tt::hover(win(), "msg" + std::to_string(kOwn));
    tt::click(win(), reply_b);
    settle();
    // There is one reply target, and the later click overwrites it without a cancel in between.
    EXPECT_EQ(view->chat.reply_to->message_id, kOwn);
    // Own message: a plain click on delete asks, a shift-click deletes at once.
    const std::string del = "act-del-" + std::to_string(kOwn);
    // Answers the deletion with an empty object, so the client's request succeeds.
    server.add_route("DELETE", std::string(kApi) + "/messages/{id}",
                     [](const vdrm_test::Request&) { return vdrm_test::Response::json(Json::object()); });
    tt::hover(win(), "msg" + std::to_string(kOwn));
    tt::click(win(), del);
    settle();
    EXPECT_NE(find_layer<DeleteConfirmation>(view->layers), nullptr);
    // The confirmation is closed without an answer, so the message is still there for the
    // shift-click.
    close_layer<DeleteConfirmation>(view->layers);
    view->notify();
    settle();
    tt::hover(win(), "msg" + std::to_string(kOwn));
    tt::click(win(), del, Qt::LeftButton, Qt::ShiftModifier);
    // This request is the first for the message, which also shows that the plain click sent none.
    ASSERT_TRUE(wait_framed([&] { return requests("/messages/" + std::to_string(kOwn)) == 1; }));
    EXPECT_EQ(find_layer<DeleteConfirmation>(view->layers), nullptr);
    // A toast without a channel link stays; one with a link opens the channel and clears.
    view->set_status_text("просто так");
    settle();
    tt::click(win(), "toast");
    settle();
    EXPECT_TRUE(view->status.status_text.has_value());
    // Gives the same toast a channel to lead to. Nothing is redrawn by setting the field, hence
    // the `notify`.
    view->status.status_target = 101;
    view->notify();
    settle();
    tt::click(win(), "toast");
    settle();
    EXPECT_FALSE(view->status.status_text.has_value()) << view->status.status_text.value_or("") << "\n" << vdrm_test::describe(server.requests());
    // The click must do both: clear the text and open the channel the toast pointed to.
    EXPECT_EQ(view->servers.current_channel, std::optional<std::int64_t>(101));
}

}  // namespace
}  // namespace tamvex::testing
