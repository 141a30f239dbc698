// The link cards' caches and the video player slot against the local test server.
#include "app/chat/state.h"
#include "app/embeds/commands.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "client/app/app_fixture.h"

#include "app/session/commands.h"
#include "net/session_file.h"
#include "tfw/testing/harness.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;
using vdrm_test::Json;

// Fixture for the tests that need a running view: it opens the demo view, then forgets the
// requests made so far, so that the request counts below start from the test's own look-ups.
class CardCaches : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        open_demo_view();
        server.clear_requests();
    }
    // Runs the loop until no entry of either cache is marked loading. Empty caches count as
    // settled at once, and an entry put in by hand as loading keeps this waiting until the test
    // clears the flag.
    bool settled() {
        return run_until([&] {
            for (const auto& [code, e] : view->servers.invite_previews)
                if (e.loading) return false;
            for (const auto& [id, e] : view->chat.embeds.youtube_meta)
                if (e.loading) return false;
            return true;
        });
    }
    // Sets the server's reply for a GET on a path below the API root. A non-empty hold keeps the
    // reply back until server.release is called with the same name, which lets a test act while
    // the request is still waiting.
    void fault(const std::string& path, unsigned status, std::string body, std::string hold = {}) {
        server.inject_fault("GET", std::string(kApi) + path,
                            vdrm_test::Fault{.status = status, .body = std::move(body), .hold = std::move(hold)});
    }
    // Age by the view's own clock, in whole milliseconds. Tests subtract it from 60 s to land on
    // the edge of staleness: an entry 200 ms old needs an advance of 59.8 s.
    std::chrono::milliseconds age_of(Instant at) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(view->now() - at);
    }
};

// An HTTP failure becomes an error text in the entry, while a 200 reply whose invite is absent,
// null, not an object or not JSON at all leaves both the invite and the error empty. The card can
// therefore tell "failed" from "nothing to show".
TEST_F(CardCaches, InvitePreviewFailuresAndOddRepliesBecomeEntryStates) {
    struct Case {
        const char* code;
        unsigned status;
        std::string body;
        bool invite;
        std::optional<std::string> error;
    };
    // Codes differ from case to case because the cache is keyed by code. The 500 row shows how a
    // server's message is built into the text: "boom" with status 500 reads as "boom (500)",
    // whereas 404 and 401 get fixed texts in place of the server's own.
    const std::vector<Case> cases = {
        {"Nf000404", 404, R"({"error":"no"})", false, "Приглашение не найдено"},
        {"Ex000401", 401, R"({"error":"expired"})", false, "сессия истекла"},
        {"Er000500", 500, R"({"error":"boom"})", false, "boom (500)"},
        {"Emp00001", 200, R"({})", false, std::nullopt},
        {"Nul00001", 200, R"({"invite":null})", false, std::nullopt},
        {"Txt00001", 200, R"({"invite":"text"})", false, std::nullopt},
        {"Htm00001", 200, "<html>", false, std::nullopt},
        {"Obj00001", 200, R"({"invite":{"valid":true}})", true, std::nullopt},
    };
    for (const Case& c : cases) fault("/invites/" + std::string(c.code), c.status, c.body);
    // The first look-up creates the entry and returns it already waiting; the reply is picked up
    // later by the loop.
    for (const Case& c : cases) EXPECT_TRUE(fetch_invite_preview(*view, c.code, false).loading) << c.code;
    ASSERT_TRUE(settled());
    for (const Case& c : cases) {
        // The same call now reads the finished entry. A failure is kept like a success here, so
        // drawing the card again does not put it back into the waiting state.
        const InvitePreview p = fetch_invite_preview(*view, c.code, false);
        EXPECT_FALSE(p.loading) << c.code;
        EXPECT_EQ(p.invite.has_value(), c.invite) << c.code;
        EXPECT_EQ(p.error, c.error) << c.code;
    }
    // An expired session on a preview neither signs out nor writes the status line.
    EXPECT_EQ(view->session.phase, ClientPhase::Main);
    EXPECT_FALSE(view->status.status_text.has_value());
}

// The reply is held, so the first three look-ups all fall into the wait. That shows that a waiting
// entry absorbs repeats, and the later clock steps show when a finished one is asked for again.
TEST_F(CardCaches, InvitePreviewAsksOncePerCodeAndAgainOnlyWhenStale) {
    fault("/invites/Slow0001", 200, R"({"invite":{"valid":false,"reason":"r"}})", "slow");
    EXPECT_TRUE(fetch_invite_preview(*view, "Slow0001", false).loading);
    // Even a forced look-up sends nothing while a request for the same code is under way; the
    // count of one below covers this call too.
    EXPECT_TRUE(fetch_invite_preview(*view, "Slow0001", true).loading);
    // Codes are case-sensitive: the lower-case spelling has its own entry and its own request.
    EXPECT_TRUE(fetch_invite_preview(*view, "slow0001", false).loading);
    server.release("slow");
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/invites/Slow0001").size(), 1u);
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/invites/slow0001").size(), 1u);
    ASSERT_TRUE(view->servers.invite_previews.at("Slow0001").invite.has_value());
    // The other code's reply never lands here.
    EXPECT_EQ(*view->servers.invite_previews.at("Slow0001").invite, Json::parse(R"({"valid":false,"reason":"r"})"));
    // Brings the entry to an age of exactly 60 s, which still counts as fresh. One millisecond
    // more makes it stale, so the limit is "older than 60 s" and not "60 s or older".
    clock.advance(60s - age_of(view->servers.invite_previews.at("Slow0001").fetched_at));
    (void)fetch_invite_preview(*view, "Slow0001", false);
    EXPECT_FALSE(view->servers.invite_previews.at("Slow0001").loading);
    clock.advance(1ms);
    const InvitePreview refreshing = fetch_invite_preview(*view, "Slow0001", false);
    // A refresh of an entry that has an invite keeps showing the old one and does not set loading,
    // so the card does not flicker back to its waiting look.
    EXPECT_FALSE(refreshing.loading);
    EXPECT_TRUE(refreshing.invite.has_value());
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/invites/Slow0001").size(), 2u);
    // A forced look-up asks at once.
    (void)fetch_invite_preview(*view, "Slow0001", true);
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/invites/Slow0001").size(), 3u);
}

// A reply can outlive the session that asked for it. It may end the waiting state, but its content
// belongs to the earlier session and must not enter the cache.
TEST_F(CardCaches, APreviewOfAnEarlierSessionOnlyEndsTheWait) {
    fault("/invites/Late0001", 200, R"({"invite":{"valid":true,"member":true}})", "late");
    (void)fetch_invite_preview(*view, "Late0001", false);
    // The log-out has to come before the release: only then does the held reply arrive in a
    // session other than the one that sent the request.
    log_out(*view);
    server.release("late");
    ASSERT_TRUE(settled());
    // The log-out may have emptied the cache; an entry left behind is no longer waiting.
    if (auto it = view->servers.invite_previews.find("Late0001"); it != view->servers.invite_previews.end()) {
        EXPECT_FALSE(it->second.loading);
        EXPECT_FALSE(it->second.invite.has_value());
    }
}

// Checks the conversion from reply to card texts on its own, without view or server. Only a
// boolean false in "ok" means unavailable, and that title then wins over one in the reply, while
// the author is kept. A missing, empty or non-string field falls back to its default.
TEST(CardMeta, RepliesGiveTheCardTexts) {
    struct Case {
        std::optional<Json> reply;
        std::string title;
        std::optional<std::string> author;
        bool unavailable;
    };
    // Near misses matter most here: the string "false" is not the boolean, so "Настоящее" stays
    // the title; a single space is not empty and is kept; the number 7 is no author; an array or
    // null as the whole reply acts like no reply.
    const std::vector<Case> cases = {
        {std::nullopt, "Видео на YouTube", std::nullopt, false},
        {Json::parse(R"({"ok":false,"author":"Канал"})"), "Видео недоступно", "Канал", true},
        {Json::parse(R"({"ok":false,"title":"T"})"), "Видео недоступно", std::nullopt, true},
        {Json::parse(R"({"ok":"false","title":"Настоящее"})"), "Настоящее", std::nullopt, false},
        {Json::parse(R"({"title":"","author":""})"), "Видео на YouTube", std::nullopt, false},
        {Json::parse(R"({"title":" ","author":7})"), " ", std::nullopt, false},
        {Json::parse("[1,2]"), "Видео на YouTube", std::nullopt, false},
        {Json(nullptr), "Видео на YouTube", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const YoutubeMeta m = youtube_meta_of(c.reply);
        EXPECT_EQ(m.title, c.title) << (c.reply ? c.reply->dump() : "none");
        EXPECT_EQ(m.author, c.author) << (c.reply ? c.reply->dump() : "none");
        EXPECT_EQ(m.unavailable, c.unavailable) << (c.reply ? c.reply->dump() : "none");
    }
}

// Three outcomes with different lifetimes: a good reply is reused, an HTTP failure is tried again
// once older than 60 s, and a 200 reply with an unreadable body counts as answered, so it is not
// asked for again alongside the failure.
TEST_F(CardCaches, VideoMetaIsAskedOnceAndAFailureAgainAfterAMinute) {
    fault("/embed/youtube/Fail0000001", 500, R"({"error":"x"})");
    fault("/embed/youtube/Null0000001", 200, "<html>");
    (void)fetch_youtube_meta(*view, "Good0000001");
    (void)fetch_youtube_meta(*view, "Fail0000001");
    (void)fetch_youtube_meta(*view, "Null0000001");
    (void)fetch_youtube_meta(*view, "Good0000001");
    ASSERT_TRUE(settled());
    EXPECT_EQ(fetch_youtube_meta(*view, "Good0000001").title, "Демо-видео Good0000001");
    EXPECT_EQ(fetch_youtube_meta(*view, "Null0000001").title, "Видео на YouTube");
    auto count = [&](const char* id) { return server.requests_to(std::string(kApi) + "/embed/youtube/" + id).size(); };
    // Moves the failed entry to exactly 60 s old. The look-up at that age must not send a second
    // request; the one after a further millisecond must.
    clock.advance(60s - age_of(view->chat.embeds.youtube_meta.at("Fail0000001").fetched_at));
    (void)fetch_youtube_meta(*view, "Fail0000001");
    EXPECT_EQ(count("Fail0000001"), 1u);
    clock.advance(1ms);
    // While there is no usable reply the card still gets a title, the default one, so callers need
    // not treat a failed entry as a special case.
    EXPECT_EQ(fetch_youtube_meta(*view, "Fail0000001").title, "Видео на YouTube");
    (void)fetch_youtube_meta(*view, "Null0000001");
    ASSERT_TRUE(settled());
    EXPECT_EQ(count("Fail0000001"), 2u);
    EXPECT_EQ(count("Good0000001"), 1u);
    EXPECT_EQ(count("Null0000001"), 1u);
}

// Pruning happens as a new video is looked up. With 299 failed entries, one answered and one
// waiting, the cache holds 301, above the limit of 300; the failed ones go and the new entry joins
// the two survivors, giving 3.
TEST_F(CardCaches, VideoMetaPrunesOnlyFailedEntriesAbove300) {
    auto& cache = view->chat.embeds.youtube_meta;
    const Instant now = view->now();
    // An entry with no reply that is not loading is what counts as failed. All carry the current
    // time, so the pruning does not depend on their age.
    for (int i = 0; i < 299; ++i) cache["f" + std::to_string(i)] = YoutubeMetaEntry{std::nullopt, now, false};
    cache["replied"] = YoutubeMetaEntry{Json::object(), now, false};
    cache["loading"] = YoutubeMetaEntry{std::nullopt, now, true};
    ASSERT_EQ(cache.size(), 301u);
    (void)fetch_youtube_meta(*view, "New00000001");
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_TRUE(cache.contains("replied"));
    EXPECT_TRUE(cache.contains("loading"));
    EXPECT_TRUE(cache.at("New00000001").loading);
    // No request stands behind this hand-made entry, so nothing would ever clear its flag and
    // settled() would run out of time.
    cache.at("loading").loading = false;
    ASSERT_TRUE(settled());
}

// A player window without a window: it records placements and visibility, and its public flags let
// a test play a page still loading or a window that has gone. Closing it also ends window_alive,
// so a test that reuses the same host must reset closed first.
struct FakeHost final : PlayerHost {
    bool loaded() const override { return ready; }
    std::optional<std::string> error() const override { return std::nullopt; }
    bool window_alive() const override { return alive && !closed; }
    void place(const PlayerPlacement& p, double) override { placed.push_back(p); }
    void set_visible(bool v) override {
        visible = v;
        ++changes;
    }
    void close() override { closed = true; }
    bool ready = true, alive = true, visible = false, closed = false;
    int changes = 0;
    std::vector<PlayerPlacement> placed;
};

// Reads the file as raw bytes. A file that cannot be opened yields an empty string, so the
// searches below then fail instead of throwing.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Follows one slot through its whole life: refusal of a bad id, opening, placing per frame,
// replacement by a second opening, and the ways it ends. The steps share the view and the hosts,
// so their order matters.
TEST_F(CardCaches, PlayerSlotOpensClosesAndFollowsTheFrames) {
    open_youtube_player(*view, "bad", 0, false, 1);
    EXPECT_FALSE(view->chat.embeds.youtube_player.has_value());
    ASSERT_TRUE(view->status.status_text.has_value());
    EXPECT_EQ(*view->status.status_text, "Некорректная ссылка YouTube");

    auto host = std::make_shared<FakeHost>();
    std::vector<PlayerHostRequest> asked;
    view->chat.embeds.make_player_host = [&](const PlayerHostRequest& r) -> PlayerHostResult {
        // The request is copied, so its event callback can still be called after the player it
        // belonged to has been replaced.
        asked.push_back(r);
        return host;
    };
    view->chat.embeds.embed_origin = "http://127.0.0.1:9";
    view->servers.current_channel = 100;
    view->session.phase = ClientPhase::Main;
    open_youtube_player(*view, "Ab3_x-9QzK1", 90, false, 16);
    // Refers to the optional inside the view, not to one player, so it shows the current state
    // after each later opening and closing.
    auto& slot = view->chat.embeds.youtube_player;
    ASSERT_TRUE(slot.has_value());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(slot->watch_address, "https://www.youtube.com/watch?v=Ab3_x-9QzK1&t=90s");
    // The page of this video and start is written where the host serves it from.
    const std::string page = read_file(asked[0].site_folder / "__native_player__" / "index.html");
    EXPECT_NE(page.find("src=\"http://127.0.0.1:9/embed/Ab3_x-9QzK1?autoplay=1&amp;rel=0&amp;playsinline=1&amp;"
                        "fs=0&amp;start=90&amp;"),
              std::string::npos)
        << page;
    EXPECT_EQ(asked[0].site_folder, std::filesystem::path(data_dir) / "youtube-player" / "site");
    EXPECT_TRUE(std::filesystem::is_directory(asked[0].profile_folder));

    // Shown only while the surface placed it in this frame and no layer covers it; the window
    // moves only when its rectangle changes.
    const QRectF box(100, 200, 480, 270), clip(0, 0, 1280, 800);
    struct Step {
        bool surface;
        QRectF bounds;
        bool covered;
        bool visible;
        std::size_t moves;
    };
    // Traced: the first placement moves the window once, and repeating, covering or skipping the
    // surface adds no move. Going from y 200 to 160 is the second move. At y -300 a height of 270
    // ends at -30, wholly above the clip, so the window is hidden and not moved.
    for (const Step st : {Step{true, box, false, true, 1}, Step{true, box, false, true, 1},
                          Step{true, box, true, false, 1}, Step{false, box, false, false, 1},
                          Step{true, box, false, true, 1}, Step{true, box.translated(0, -40), false, true, 2},
                          Step{true, QRectF(0, -300, 480, 270), false, false, 2}}) {
        // The order within a frame is fixed: the start forgets the last frame's placement, the
        // surface may place the player again, and the host step then applies the result to the
        // window.
        youtube_player_frame_start(*view, st.covered);
        if (st.surface) place_youtube_player(*view, st.bounds, clip, 1.0);
        youtube_player_host_step(*view);
        EXPECT_EQ(host->visible, st.visible) << st.bounds.y() << " " << st.covered;
        EXPECT_EQ(host->placed.size(), st.moves) << st.bounds.y();
    }
    // A page still loading is neither placed nor shown.
    host->ready = false;
    youtube_player_frame_start(*view, false);
    // The rectangle is new, 10 lower than the box, so only the unfinished page can explain why the
    // count stays at 2.
    place_youtube_player(*view, box.translated(0, 10), clip, 1.0);
    youtube_player_host_step(*view);
    EXPECT_FALSE(host->visible);
    EXPECT_EQ(host->placed.size(), 2u);
    host->ready = true;

    // Events of an earlier opening change nothing; Escape's close of this one closes the host.
    const std::uint64_t first = slot->instance;
    auto second = std::make_shared<FakeHost>();
    view->chat.embeds.make_player_host = [&](const PlayerHostRequest& r) -> PlayerHostResult {
        asked.push_back(r);
        return second;
    };
    // Opening while a player is up replaces it: the old host is closed and the instance number
    // goes up by one, which is how late events of the old one are told apart.
    open_youtube_player(*view, "Ab3_x-9QzK1", 0, true, 16);
    EXPECT_TRUE(host->closed);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->instance, first + 1);
    EXPECT_EQ(slot->watch_address, "https://www.youtube.com/shorts/Ab3_x-9QzK1");
    EXPECT_NE(asked[1].navigation_address, asked[0].navigation_address);
    asked[0].events(PlayerEvent::Close);
    EXPECT_TRUE(slot.has_value());
    asked[1].events(PlayerEvent::Close);
    EXPECT_FALSE(slot.has_value());
    EXPECT_TRUE(second->closed);

    // The browser button closes the player before the address goes out.
    open_youtube_player(*view, "Ab3_x-9QzK1", 0, false, 16);
    second->closed = false;
    // The address passed in is stored in the very slot this call empties, so its text has to
    // survive the close; the check of what was opened covers that.
    open_youtube_player_in_browser(*view, slot->watch_address);
    EXPECT_FALSE(slot.has_value());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://www.youtube.com/watch?v=Ab3_x-9QzK1");
    // Another channel, the end of the main phase, or a lost window drop the player.
    for (int why = 0; why < 3; ++why) {
        // The previous round closed this same host and changed one of the conditions, so all four
        // are put back before opening again.
        second->closed = false;
        second->alive = true;
        view->servers.current_channel = 100;
        view->session.phase = ClientPhase::Main;
        open_youtube_player(*view, "Ab3_x-9QzK1", 0, false, 16);
        ASSERT_TRUE(slot.has_value());
        if (why == 0) view->servers.current_channel = 101;
        if (why == 1) view->session.phase = ClientPhase::Login;
        if (why == 2) second->alive = false;
        // The slot is checked at the start of a frame, not at the moment the channel, phase or
        // window changes.
        youtube_player_frame_start(*view, false);
        EXPECT_FALSE(slot.has_value()) << why;
        EXPECT_TRUE(second->closed) << why;
    }
    // A host that cannot be made leaves no player and says why; without a factory, the stand-in.
    view->session.phase = ClientPhase::Main;
    view->servers.current_channel = 100;
    view->chat.embeds.make_player_host = [](const PlayerHostRequest&) -> PlayerHostResult {
        return std::unexpected(std::string("нет окна"));
    };
    open_youtube_player(*view, "Ab3_x-9QzK1", 0, false, 16);
    EXPECT_FALSE(slot.has_value());
    EXPECT_EQ(view->status.status_text, std::optional<std::string>("Плеер недоступен: нет окна"));
    view->chat.embeds.make_player_host = nullptr;
    open_youtube_player(*view, "Ab3_x-9QzK1", 0, false, 16);
    // Without a factory the slot does exist, with a host that never loads and carries the error
    // text for the frame. A factory that fails, as above, leaves no slot and uses the status line
    // instead.
    ASSERT_TRUE(slot.has_value());
    EXPECT_FALSE(slot->host->loaded());
    EXPECT_EQ(slot->host->error(), std::optional<std::string>(kPlayerMissingText));
    toggle_youtube_player_expanded(*view);
    EXPECT_TRUE(slot->expanded);
    collapse_youtube_player(*view);
    EXPECT_FALSE(slot->expanded);
    close_youtube_player(*view);
    EXPECT_FALSE(slot.has_value());
}

// When the folder cannot be made, the factory is not even asked: the slot opens with a host that
// only carries the error, and the status line stays empty.
TEST_F(CardCaches, PlayerFolderThatCannotBeMadeShowsTheSystemsReasonInTheFrame) {
    // A file where the folder goes: no user, root neither, can make the folder.
    const std::filesystem::path folder = std::filesystem::path(data_dir) / "youtube-player";
    // The temporary stream is closed at the end of the statement, so the blocking file is in place
    // before the player opens.
    std::ofstream(folder) << "x";
    bool asked = false;
    view->chat.embeds.make_player_host = [&](const PlayerHostRequest&) -> PlayerHostResult {
        asked = true;
        return std::unexpected(std::string("-"));
    };
    view->status.status_text.reset();
    open_youtube_player(*view, "Ab3_x-9QzK1", 0, false, 16);
    ASSERT_TRUE(view->chat.embeds.youtube_player.has_value());
    EXPECT_FALSE(asked);
    const auto error = view->chat.embeds.youtube_player->host->error();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("не папка"), std::string::npos) << *error;
    EXPECT_FALSE(view->status.status_text.has_value());
}

// Refused are other schemes, the client's own invite scheme, an https address with no host and the
// empty string. The call returns false and nothing is handed to the browser.
TEST_F(CardCaches, OnlyWebAddressesGoToTheBrowser) {
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "https:///nohost",
                                "tamvex-vendrimoor://invite/abcd", ""})
        EXPECT_FALSE(open_web_address(*view, address)) << address;
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(open_web_address(*view, "https://www.youtube.com/watch?v=Ab3_x-9QzK1&t=90s"));
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace tamvex::testing
