// The voice stage, its control bar, the connection popup's figures and the voice-member menu,
// drawn from a seeded view.
#include "ui/voice/voice_stage.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "app/streams/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "client/ui/view_fixture.h"
#include "helper_process/helper_process.h"
#include "images/image_cache.h"
#include "images/image_size.h"
#include "prefs/prefs.h"
#include "records/permissions.h"
#include "screen_sender/screen_session.h"
#include "tfw/paint.h"
#include "tfw/text.h"
#include "ui/root_view.h"
#include "watch_receiver/watch_receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

namespace tamvex::testing {
namespace {

// The one channel that seed() fills and show_stage() draws; the two must agree or the stage would
// have no members to lay out. Tests that need a stream from elsewhere use this id plus one.
constexpr std::int64_t kVoiceChannel = 500;

// Builds a call member with no display name and no avatar; tests that need either set it on the
// result. Card element ids end in stream_id, not in the tid, so the member with stream id 2 is
// looked up as "voice-card-2".
VoiceMember member(std::string tid, std::uint32_t stream_id, bool muted = false) {
    VoiceMember m;
    m.user.tid = std::move(tid);
    // Reads the tid back from the member, because the parameter has already been moved from.
    m.user.login = "login-" + m.user.tid;
    m.stream_id = stream_id;
    m.muted = muted;
    return m;
}

// The card gradient's top stop for a tint: 0.55 of the tint over the base 10, 6, 8.
std::uint32_t mix_top(tfw::Hsla colour) {
    // Drops the alpha byte, so that each colour byte can be shifted out of the word on its own.
    const std::uint32_t tint = tfw::to_argb(colour) & 0xFFFFFF;
    // Each channel is blended and rounded separately. For the tint 0x204060: red 0.55 * 32 + 0.45
    // * 10 = 22.1, so 0x16; green 0.55 * 64 + 0.45 * 6 = 37.9, so 0x26; blue 0.55 * 96 + 0.45 * 8
    // = 56.4, so 0x38. Together that is 0x162638.
    auto ch = [&](int shift, double base) {
        return std::uint32_t(std::lround(0.55 * double((tint >> shift) & 0xff) + 0.45 * base));
    };
    return ch(16, 10) << 16 | ch(8, 6) << 8 | ch(0, 8);
}

// Adds the two steps the stage tests share: seed() puts state into the app, show_stage() draws it
// in a new window. State changed after that needs redraw() before the elements are looked up
// again.
class VoiceStage : public ViewFixture {
  protected:
    // Replaces the channel's whole member list, so a test may call it again for each case of a
    // loop. The user is signed in as the tid ending in 1 but is not added to the call: the caller
    // lists that member too.
    void seed(std::vector<VoiceMember> members) {
        app->session.me.tid = "100000000000000001";
        app->voice.voice_states[kVoiceChannel] = std::move(members);
    }
    // Each call makes a fresh window over the same app, so state such as the focused tile carries
    // over from one call to the next while elements and styles do not.
    void show_stage(QSize size = {1280, 800}) {
        show([](AppView& a, tfw::Window& w) { return ui::render_voice_stage(a, w, kVoiceChannel); }, size);
    }
};

TEST_F(VoiceStage, ThreeMembersMakeTwoColumnsOfCards) {
    seed({member("100000000000000001", 1), member("100000000000000002", 2), member("100000000000000003", 3)});
    show_stage();
    // Three members and no focused tile give the plain grid. The cards keep a 16:9 shape: 461 * 9
    // / 16 = 259.3125.
    const QRectF a = bounds("voice-card-1"), b = bounds("voice-card-2"), c = bounds("voice-card-3");
    for (const QRectF& r : {a, b, c}) {
        EXPECT_FLOAT_EQ(float(r.width()), 461.f);
        EXPECT_FLOAT_EQ(float(r.height()), 259.3125f);
    }
    EXPECT_EQ(a.top(), b.top());
    EXPECT_EQ(b.left() - a.right(), 10) << "10 px between the columns";
    EXPECT_EQ(c.left(), a.left()) << "the third card wraps to the second row";
    EXPECT_EQ(c.top() - a.bottom(), 10);
    EXPECT_FALSE(shown("voice-stage-strip"));
    EXPECT_TRUE(shown("voice-view-join")) << "not joined: only the join button";
    EXPECT_FALSE(shown("voice-view-leave"));
}

TEST_F(VoiceStage, GridSizesFollowTheViewport) {
    // Calls the layout function directly, with no window involved. In the wide rows the content is
    // 344 px narrower than the viewport (1280 - 344 = 936), and the side panel takes 240 more
    // (696). The focused tile gets the height less 388 (800 gives 412, 1080 gives 692). The 300 by
    // 500 row shows the lower limits: 500 - 388 would leave 112 but the focus height is 200, and a
    // 146 px card is 160 high where 16:9 would give about 82.
    struct Case {
        float w, h;
        bool side;
        std::size_t tiles;
        float content_w;
        int cols;
        float card_w, card_h, focus_h;
        int hlines;
    } cases[] = {
        {1280, 800, false, 3, 936, 2, 461, 259.3125f, 412, 38},
        {1280, 800, true, 3, 696, 2, 341, 191.8125f, 412, 38},
        {300, 500, false, 3, 148, 1, 146, 160, 200, 24},
        {1920, 1080, false, 9, 1576, 4, 384, 216, 692, 51},
    };
    for (const auto& c : cases) {
        // Names the row by its width in a failure message; the two rows of 1280 differ only in the
        // side panel.
        SCOPED_TRACE(c.w);
        const ui::StageGrid g = ui::stage_grid(c.w, c.h, c.side, c.tiles);
        EXPECT_FLOAT_EQ(g.content_w, c.content_w);
        EXPECT_EQ(g.cols, c.cols);
        if (c.card_h > 0) {
            EXPECT_FLOAT_EQ(g.card_w, c.card_w);
            EXPECT_FLOAT_EQ(g.card_h, c.card_h);
        }
        EXPECT_FLOAT_EQ(g.focus_h, c.focus_h);
        EXPECT_EQ(g.horizontal_lines, c.hlines);
    }
}

TEST_F(VoiceStage, ACallOfTwoEnlargesTheOtherAndCentresTheOwnCard) {
    seed({member("100000000000000001", 1), member("100000000000000002", 2)});
    show_stage();
    // No tile is focused here: with two in the call the other member is enlarged by default, to
    // the full content width and the focus height of the grid table, and the own card goes to the
    // strip below.
    const QRectF big = bounds("voice-card-2");
    EXPECT_FLOAT_EQ(float(big.width()), 936.f);
    EXPECT_FLOAT_EQ(float(big.height()), 800.f - 388.f);
    const QRectF own = bounds("voice-card-1"), strip = bounds("voice-stage-strip");
    EXPECT_FLOAT_EQ(float(own.width()), 128.f);
    EXPECT_FLOAT_EQ(float(own.height()), 160.f);
    EXPECT_TRUE(strip.contains(own));
    EXPECT_NEAR(own.center().x(), strip.center().x(), 0.5) << "one card alone in the strip is centred";
    EXPECT_GT(own.top(), big.bottom());

    // A stored focus on a member who left counts for nothing in the frame that draws it; the
    // frame step before the next one drops it while its channel is open.
    app->streams.focused_tile = "user:100000000000000009";
    // The stored tile matches nobody, so the layout falls back to the default of a two-person
    // call, and the stored value is left as it was.
    redraw();
    EXPECT_EQ(app->streams.focused_tile, "user:100000000000000009") << "drawing changes no state";
    EXPECT_FLOAT_EQ(float(bounds("voice-card-2").width()), 936.f);
    // Nothing is dropped yet because no current channel is set; the lines below add a server with
    // the voice channel and open it, after which the same call does take effect.
    ui::drop_gone_focused_tile(*app);
    EXPECT_EQ(app->streams.focused_tile, "user:100000000000000009") << "no voice channel open";
    Server server;
    server.id = 1;
    server.channels.push_back(Channel{kVoiceChannel, 1, "голос", "voice", 0, std::nullopt, "", false});
    app->servers.servers.push_back(server);
    app->servers.current_channel = kVoiceChannel;
    app->streams.focused_tile = "user:100000000000000002";
    ui::drop_gone_focused_tile(*app);
    EXPECT_EQ(app->streams.focused_tile, "user:100000000000000002") << "a member still there keeps it";
    app->streams.focused_tile = "user:100000000000000009";
    ui::drop_gone_focused_tile(*app);
    EXPECT_FALSE(app->streams.focused_tile);
    // The background grid lies under the cards: a press reaches them.
    bool on_card = false;
    // The hit test returns the innermost node, which may be a child such as the avatar, so the
    // walk goes up the parents until the card itself turns up.
    for (tfw::Node* n = window->hit_test(bounds("voice-card-1").center()); n; n = n->parent)
        on_card |= n->id == "voice-card-1";
    EXPECT_TRUE(on_card);
    // The focus was just dropped, so this click starts from the default layout. It stores the tile
    // under "user:" plus the tid, and the same click repeated clears it.
    click("voice-card-1");
    EXPECT_EQ(app->streams.focused_tile, "user:100000000000000001");
    EXPECT_FLOAT_EQ(float(bounds("voice-card-1").width()), 936.f) << "a click enlarges the own card";
    click("voice-card-1");
    EXPECT_FALSE(app->streams.focused_tile) << "a second click gives the focus up: " << app->streams.focused_tile.value_or("");
}

// A channel name too long for the stage beside the member list of the smallest window stays on one
// line, cut before the whole "Голосовой канал" label; a short one is not cut.
TEST_F(VoiceStage, ALongChannelNameStaysOnOneLineBesideItsLabel) {
    seed({member("100000000000000001", 1)});
    Server server;
    server.id = 1;
    server.channels.push_back(Channel{kVoiceChannel, 1, "голос", "voice", 0, std::nullopt, "", false});
    app->servers.servers.push_back(server);
    show_stage({388, 476});
    // The short name is drawn first to measure what one line is. The long name must then keep that
    // height while growing wider, which shows that it was cut rather than wrapped.
    const double one_line = bounds("voice-stage-title").height();
    const double short_width = bounds("voice-stage-title").width();
    app->servers.servers[0].channels[0].name = "Переговорная для долгих совещаний";
    redraw();
    const QRectF title = bounds("voice-stage-title"), label = bounds("voice-stage-kind");
    EXPECT_EQ(title.height(), one_line);
    EXPECT_GT(title.width(), short_width);
    EXPECT_LE(title.right(), label.left());
    EXPECT_NEAR(label.right(), bounds("voice-stage-header").right() - 16, 0.5) << "the whole label in view";
}

TEST_F(VoiceStage, SpeakingLightsTheRingsAndMutingHidesThem) {
    seed({member("100000000000000001", 1), member("100000000000000002", 2),
          member("100000000000000003", 3, true)});
    // The muted member gets a full level as well, so that the missing glow further down is owed to
    // the muting and not to silence.
    set_speaking_level(*app, kVoiceChannel, "100000000000000002", 1.f);
    set_speaking_level(*app, kVoiceChannel, "100000000000000003", 1.f);
    clock.advance(std::chrono::milliseconds(300));  // the glow rises with the animation's ticks
    show_stage();
    // The level reached after 300 ms of virtual time is read back instead of being assumed to be
    // 1, and the expected blur is worked out from it: 6 px at silence, up to 26 px at the full
    // level. The assertion keeps the test from passing on a level that never rose.
    const float level = speaking_level(*app, kVoiceChannel, "100000000000000002");
    ASSERT_GT(level, 0.f);
    const tfw::Style& lit = style("voice-card-2");
    EXPECT_EQ(lit.shadows.n, 1);
    EXPECT_FLOAT_EQ(lit.shadows.v[0].blur, 6 + 20 * ring_level(level));
    // The count is exact, so an element added to a speaking card, for example a separate ring
    // node, would fail here: the glow is expected as the card's own shadow.
    EXPECT_EQ(find("voice-card-2")->child_count, 4u + 1u + 1u) << "four corner marks, the avatar and the name";
    const tfw::Style& muted = style("voice-card-3");
    EXPECT_EQ(muted.shadows.n, 0) << "a muted member never glows";
    EXPECT_TRUE(shown("voice-card-muted-3"));
    EXPECT_FALSE(shown("voice-card-muted-2"));
}

// The rings draw the level in steps fine enough not to show: the levels the looks are given at
// (silence, a fifth, full) stay exact, any other moves by at most half a step, out of range is cut.
TEST(RingLevel, StepsKeepTheGivenLevelsAndMoveOthersByHalfAStepAtMost) {
    // The last two rows check the clamping to 0..1. The others lie on the steps: the half step of
    // 1/160 checked below means steps of 1/80, so 0.2 is step 16 and 0.5 is step 40.
    const struct {
        float level, drawn;
    } cases[] = {{0.f, 0.f}, {0.2f, 0.2f}, {1.f, 1.f}, {0.5f, 0.5f}, {-0.3f, 0.f}, {1.7f, 1.f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(ring_level(c.level), c.drawn) << c.level;
    // Sweeps in thousandths, much finer than one step, so that points near the middle between two
    // steps, where the error is largest, are covered. The extra 1e-6 allows for float rounding.
    for (int i = 0; i <= 1000; ++i) {
        const float l = float(i) / 1000.f;
        EXPECT_LE(std::abs(ring_level(l) - l), 1.f / 160.f + 1e-6f) << l;
    }
}

TEST_F(VoiceStage, ACardTakesItsAvatarsColourOnceThePictureIsReady) {
    VoiceMember m2 = member("100000000000000002", 2);
    m2.user.avatar = "/uploads/a.png";
    seed({member("100000000000000001", 1), m2, member("100000000000000003", 3)});
    // With the loaders off nothing fetches the avatar, so the picture arrives exactly when the
    // test hands it over. The images object has to be in place before the stage is drawn.
    ImagesOptions o;
    o.scheduler = &clock;
    o.start_loaders = false;
    app->images = std::make_unique<Images>(std::move(o));
    show_stage();
    // Looks the style up anew on each call, since a redraw may rebuild the card and leave an
    // earlier reference stale.
    const auto top_stop = [&] { return style("voice-card-2").bg.a; };
    // Not in the cache: the tid's palette colour.
    EXPECT_EQ(top_stop(), tfw::hsla_from_packed(mix_top(ui::voice_member_tint("100000000000000002"))));

    // The result is found only under the key the card asks for: the full address made from the API
    // base, and the 96 by 96 cover size. With a different size or address the card would stay on
    // its palette colour.
    const std::string url = avatar_url(app->session.api.base_url(), m2.user.avatar);
    QImage pic(96, 96, QImage::Format_ARGB32_Premultiplied);
    pic.fill(QColor(0x20, 0x40, 0x60));
    std::vector<ImageLoadResult> batch;
    // The tint travels with the decoded picture and is filled in by hand here, equal to the colour
    // the picture is painted with.
    batch.push_back(ImageLoadResult{image_cache_key(url, ImageSize::cover(96, 96)),
                                    DecodedImage{.tint = 0x204060, .image = pic, .bytes = 96 * 96 * 4,
                                                 .width = 96, .height = 96}});
    app->images->apply_results(std::move(batch));
    redraw();
    EXPECT_EQ(top_stop(), tfw::hsla_from_packed(0x162638)) << "the picture's colour from the next frame on";
    // The third member has no avatar, so this card must keep its palette colour while the second
    // one changes.
    EXPECT_EQ(style("voice-card-3").bg.a,
              tfw::hsla_from_packed(mix_top(ui::voice_member_tint("100000000000000003"))));
}

TEST_F(VoiceStage, ControlsFollowTheJoinState) {
    seed({member("100000000000000001", 1), member("100000000000000002", 2), member("100000000000000003", 3)});
    // Joining has two stages. A voice channel without a voice session means the join is still
    // under way: leaving is offered, the microphone controls are not. Setting the session below
    // completes it.
    app->voice.voice_channel = kVoiceChannel;
    show_stage();
    EXPECT_FALSE(shown("voice-view-join"));
    EXPECT_FALSE(shown("voice-view-mute")) << "not yet confirmed";
    EXPECT_TRUE(shown("voice-controls-sep"));
    EXPECT_TRUE(shown("voice-view-leave"));
    app->voice.voice_session = 1;
    app->voice.self_muted = true;
    redraw();
    for (const char* id : {"voice-view-mute", "voice-deafen", "voice-screen-share", "voice-mixer"}) {
        const QRectF r = bounds(id);
        EXPECT_EQ(r.size(), QSizeF(52, 52)) << id;
    }
    EXPECT_EQ(bounds("voice-view-leave").size(), QSizeF(68, 52));
    EXPECT_EQ(style("voice-view-mute").border_color, tfw::hsla_from_packed(0xEF4444, 0.65f)) << "muted: alert look";
}

TEST_F(VoiceStage, TheShareButtonOpensTheSourcePicker) {
    seed({member("100000000000000001", 1), member("100000000000000002", 2)});
    // The share button needs a user who is connected and whose join is confirmed, so the main
    // phase, the connection, the channel and the session are all set before drawing.
    app->session.phase = ClientPhase::Main;
    app->session.connected = true;
    app->voice.voice_channel = kVoiceChannel;
    app->voice.voice_session = 1;
    show_stage();
    // The press leaves its result in the app's state, not in the window, which is why it survives
    // the second show() that replaces this window.
    click("voice-screen-share");
    // The main window's root draws the picker that the press opened.
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    ASSERT_TRUE(shown("stream-pick"));
    EXPECT_GT(bounds("stream-pick").width(), 0);
}

// The server's word that the own share runs shows in the toast; once the share ends, that word is
// gone whichever way it ended, and only the stage's button says it stopped.
TEST_F(VoiceStage, AShareThatEndsTakesItsStartedToastAlong) {
    // Each case ends the share in its own way and says which toast should remain; an empty
    // optional means that no toast may be shown. The callbacks receive the stream id, which only
    // the server's case needs.
    const struct Case {
        const char* name;
        std::function<void(std::uint32_t)> stop;
        std::optional<std::string> toast;
    } cases[] = {
        {"the sidebar's button", [this](std::uint32_t) { click("voice-side-screen-share"); }, std::nullopt},
        {"the stage's button", [this](std::uint32_t) { click("voice-screen-share"); },
         "Демонстрация остановлена"},
        {"the server's end of it",
         [this](std::uint32_t id) {
             // Takes the path of a real server message. Unlike click(), dispatching draws nothing
             // by itself, so the redraw has to follow.
             app->dispatch_server_event({{"t", "media_ended"}, {"stream_ids", {id}}});
             redraw();
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The app is shared by the cases, and the previous one ended its share, so the whole call
        // is set up again on each pass.
        seed({member("100000000000000001", 1), member("100000000000000002", 2)});
        app->session.phase = ClientPhase::Main;
        app->session.connected = true;
        Server s;
        s.id = 1;
        s.name = "Сервер";
        s.channels.push_back(Channel{kVoiceChannel, 1, "Болталка", "voice", 0, std::nullopt, "", false});
        app->servers.servers = {s};
        app->servers.current_server = 1;
        app->servers.current_channel = kVoiceChannel;
        app->voice.voice_channel = kVoiceChannel;
        app->voice.voice_session = 1;
        StreamSettings settings;
        settings.width = 640;
        settings.height = 360;
        // This local reference keeps the session object alive after the view has let go of it; the
        // check after stopping looks at the view's own pointer.
        auto share = std::make_shared<ScreenSession>(
            ScreenSession::Params{settings, kVoiceChannel, 9001, nullptr, app->session_sender});
        // A pipe stands in for the helper's input, so that the share's keyframe asks go somewhere.
        ignore_sigpipe();
        // Non-blocking, so a write to a full pipe cannot hang the test, and closed on exec, so no
        // child process inherits it. With SIGPIPE ignored, a write after the read end is closed
        // fails with an error instead of ending the process.
        int helper_in[2];
        ASSERT_EQ(::pipe2(helper_in, O_CLOEXEC | O_NONBLOCK), 0);
        // The write end is handed to the share; the test itself closes only the read end, at the
        // foot of the loop.
        share->install_helper(HelperProcess{}, helper_in[1]);
        app->streams.screen_session = share;
        // Puts the view in the state of having asked for the share, so that the server's message
        // that follows reads as the answer to that request.
        app->voice.media_start_sent = true;
        // The record carries the user's own tid and channel, which makes it the user's own share.
        // Its id, 4242, is the one later passed to the stop callback.
        app->dispatch_server_event({{"t", "media_started"},
                                    {"stream",
                                     {{"id", 4242},
                                      {"tid", "100000000000000001"},
                                      {"channel_id", kVoiceChannel},
                                      {"audio_id", 0}}}});
        show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
        // The toast has to be there before the share stops; otherwise its absence afterwards would
        // prove nothing.
        ASSERT_TRUE(shown("toast"));
        ASSERT_EQ(text("toast"), "Демонстрация главного экрана запущена");
        c.stop(4242);
        EXPECT_FALSE(app->streams.screen_session);
        if (c.toast)
            EXPECT_EQ(text("toast"), *c.toast);
        else
            EXPECT_FALSE(shown("toast")) << text("toast");
        // Clears what would carry over into the next case: the window, and the status text, which
        // still holds the stage button's message after the second one.
        window.reset();
        app->status.status_text.reset();
        ::close(helper_in[0]);
    }
}

TEST_F(VoiceStage, AStreamOfTheChannelGetsATileAndItsStreamerTheLiveRow) {
    seed({member("100000000000000001", 1), member("100000000000000002", 2),
          member("100000000000000003", 3, true)});
    // Integers as the record reader keeps them: signed.
    app->voice.streams[7] = Json{{"id", 7},
                                 {"channel_id", kVoiceChannel},
                                 {"tid", "100000000000000003"},
                                 {"viewerTids", {"a", "b", "c"}}};
    // This record differs from the first in two ways at once: its channel keeps it from getting a
    // tile here, while its tid still marks the second member's card as live.
    app->voice.streams[8] = Json{{"id", 8}, {"channel_id", kVoiceChannel + 1}, {"tid", "100000000000000002"}};
    show_stage();
    EXPECT_TRUE(shown("voice-remote-stream-7"));
    EXPECT_FALSE(shown("voice-remote-stream-8")) << "another channel's stream";
    EXPECT_EQ(text("voice-watch-invite-7"), "Смотреть стрим");
    EXPECT_TRUE(shown("voice-card-live-3"));
    // 40 px from the inside of the 1 px border: left of the mute badge.
    EXPECT_EQ(bounds("voice-card-live-3").right(), bounds("voice-card-3").right() - 41);
    EXPECT_TRUE(shown("voice-card-live-2")) << "a stream record of the member counts in any channel";
}

// The link drops in the middle of the user's own share: the connection forgets the share's stream
// id until the rejoin, while the view still lists the stream. It stays the user's own tile and
// never turns into one to watch; another member's stream is still one.
TEST_F(VoiceStage, TheOwnShareKeepsItsOwnTileWhileTheLinkIsDown) {
    seed({member("100000000000000001", 1), member("100000000000000002", 2), member("100000000000000003", 3)});
    // The share is built by hand rather than started through the view, so the test can drive its
    // stream ids and its loss of transport directly.
    auto share = std::make_shared<ScreenSession>(
        ScreenSession::Params{StreamSettings{}, kVoiceChannel, 9001, nullptr, app->session_sender});
    // A pipe stands in for the helper's input, so that the keyframe request of the ids is taken.
    int helper_input[2];
    ASSERT_EQ(::pipe2(helper_input, O_CLOEXEC | O_NONBLOCK), 0);
    // The helper input has to be installed before the ids are set, because setting them sends a
    // keyframe request through it.
    ASSERT_TRUE(share->install_helper(HelperProcess{}, helper_input[1]));
    // Ties the share to stream 7, the same id as the user's own record below, so one stream is
    // known both as a local share and as an entry in the channel's list.
    share->set_stream_ids(7, 0);
    ASSERT_TRUE(share->active.load());
    app->streams.screen_session = share;
    app->voice.streams[7] = Json{{"id", 7}, {"channel_id", kVoiceChannel}, {"tid", "100000000000000001"}};
    app->voice.streams[8] = Json{{"id", 8}, {"channel_id", kVoiceChannel}, {"tid", "100000000000000003"}};
    app->session.connected = true;
    // The link is up first and down second, and the order matters: resetting the transport is not
    // undone, so the second pass builds on the first.
    for (const bool link_down : {false, true}) {
        SCOPED_TRACE(link_down ? "link down" : "link up");
        if (link_down) {
            share->reset_transport();  // what the connection does when the link goes
            app->session.connected = false;
        }
        // Both layouts are tried: the own tile enlarged with the other stream beside it, and the
        // other way round. The same four checks must hold in each.
        for (const char* focus : {"screen:self", "stream:8"}) {
            SCOPED_TRACE(focus);
            app->streams.focused_tile = focus;
            show_stage();
            EXPECT_TRUE(shown("voice-own-stream"));
            EXPECT_FALSE(shown("voice-remote-stream-7"));
            EXPECT_FALSE(shown("voice-watch-invite-7"));
            EXPECT_TRUE(shown("voice-watch-invite-8"));
        }
    }
    // The view's reference and then the local one are released before the read end is closed, so
    // that the share does not write to a pipe that has lost its reader.
    app->streams.screen_session.reset();
    share.reset();
    ::close(helper_input[0]);
}

// A streaming member's card in the strip is 128 wide: beside the viewer row its name would get a
// few pixels. There the name takes a line of its own above the badges, whole when it fits the card
// and cut with "…" only when it does not; a card wide enough keeps it beside them.
TEST_F(VoiceStage, AStreamersNameShowsOnItsCardInTheStrip) {
    // The last three flags tell where the card is (strip or grid), whether the name sits above the
    // badges, and whether it is cut. The muted row adds a second badge to the strip case.
    const struct Case {
        const char* name;
        std::string display;
        bool muted, in_strip, above, cut;
    } cases[] = {
        {"a short name in the strip", "Боря", false, true, true, false},
        {"a short name, muted, in the strip", "Боря", true, true, true, false},
        {"a long name in the strip", "Константин Константинопольский", false, true, true, true},
        {"a short name in the grid", "Боря", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceMember streamer = member("100000000000000003", 3, c.muted);
        streamer.user.display = c.display;
        seed({member("100000000000000001", 1), member("100000000000000002", 2), streamer});
        app->voice.streams[7] =
            Json{{"id", 7}, {"channel_id", kVoiceChannel}, {"tid", "100000000000000003"}, {"viewers", 1}};
        // Focusing the stream moves the member cards to the strip; with no focus they stay in the
        // grid. The reset is needed because the app keeps the value of the previous case.
        if (c.in_strip)
            app->streams.focused_tile = "stream:7";
        else
            app->streams.focused_tile.reset();
        show_stage();
        const QRectF card = bounds("voice-card-3"), label = bounds("voice-card-name-3");
        const QRectF live = bounds("voice-card-live-3"), avatar = bounds("voice-card-avatar-3");
        // The badges themselves, at the foot of their row.
        QRectF badges;
        // Unites the rectangles of the row's children, because the row itself may be taller than
        // its badges and would give the wrong upper edge. The union starts from a null rectangle,
        // which adds nothing.
        for (const tfw::Node* b = find("voice-card-live-3")->first; b; b = b->next) badges |= b->rect();
        // Checks the setup itself: a width of 128 means the strip, another width the grid.
        ASSERT_EQ(card.width() == 128, c.in_strip) << card.width();
        const tfw::Node* chip = find("voice-card-name-3");
        ASSERT_TRUE(chip && chip->first && chip->first->block);
        // This is the text as laid out, after cutting, so it can differ from the member's display
        // name.
        const QString shown = chip->first->block->shown;
        const QString whole = QString::fromStdString(c.display);
        if (c.cut) {
            // 0x2026 is the ellipsis. More than four characters in all means that at least four of
            // the name's own remain before it, so a name cut down to almost nothing fails.
            EXPECT_TRUE(shown.endsWith(QChar(0x2026)) && shown.size() > 4) << shown.toStdString();
        } else {
            EXPECT_EQ(shown, whole);
        }
        EXPECT_TRUE(card.contains(label)) << "the name stands out of its card";
        EXPECT_LE(label.right(), card.right() - 8);
        if (c.above) {
            EXPECT_LE(label.bottom(), badges.top() - 4) << "the name is not above the badges";
            EXPECT_GE(label.top(), avatar.bottom()) << "the name covers the avatar";
        } else {
            // Beside the badges the two must share a bottom edge and not overlap; both are
            // checked, as either could go wrong alone.
            EXPECT_EQ(label.bottom(), live.bottom()) << "the name left the badges' row";
            EXPECT_LT(label.right(), live.left());
        }
    }
}

// The colour of a producer's n-th picture, opaque and apart from its neighbours.
std::uint32_t picture_colour(int n) {
    // Picture 0 gives red 40 and green 255, so 0xFF28FF80; picture 1 gives red 77 and green 202,
    // so 0xFF4DCA80. The factors 37 and 53 are odd, so neighbours always differ and the colours
    // repeat only after 256 pictures. Full alpha lets the painted pixel be compared with the
    // source word exactly.
    return 0xFF000000u | std::uint32_t((n * 37 + 40) % 256) << 16 | std::uint32_t(255 - (n * 53) % 256) << 8 |
           0x80u;
}

// Works for both kinds of picture, the watched frame and the share's preview, because it relies
// only on their width, height and bgra buffer.
template <class Picture>
std::shared_ptr<Picture> solid_picture(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
    auto p = std::make_shared<Picture>();
    p->width = w;
    p->height = h;
    // Widened before multiplying, so the byte count is not computed in 32 bits.
    p->bgra.resize(std::size_t(w) * h * 4);
    // B, G, R, A in memory: the ARGB word of this little-endian machine.
    auto* px = reinterpret_cast<std::uint32_t*>(p->bgra.data());
    std::fill(px, px + std::size_t(w) * h, argb);
    return p;
}

// Reads back the word that solid_picture() wrote, at row height / 2 and column width / 2. The
// pictures are of one colour, so this pixel identifies the whole picture. The copy avoids reading
// the byte buffer through a pointer of another type.
template <class Picture>
std::uint32_t centre_colour(const Picture& p) {
    std::uint32_t v;
    std::memcpy(&v, p.bgra.data() + (std::size_t(p.height / 2) * p.width + p.width / 2) * 4, 4);
    return v;
}

// A watched stream and the own share with pictures coming from a producer thread, as the decoder
// and the capture reader deliver them. A frame built with one picture is painted after the next
// has replaced it in the view: the paint still shows the picture it was built with, and reads no
// freed bytes (the sanitizer build checks that).
TEST_F(VoiceStage, APictureOutlivesItsReplacementUntilItIsPainted) {
    seed({member("100000000000000001", 1), member("100000000000000002", 2), member("100000000000000003", 3)});
    app->voice.streams[7] = Json{{"id", 7}, {"channel_id", kVoiceChannel}, {"tid", "100000000000000003"}};
    auto receiver = std::make_shared<WatchReceiver>(7, 0, WatchReceiver::Decoder{}, app->session_sender);
    app->streams.watched[7] = receiver;
    StreamSettings settings;
    settings.width = 640;
    settings.height = 360;
    auto share = std::make_shared<ScreenSession>(
        ScreenSession::Params{settings, kVoiceChannel, 9001, nullptr, app->session_sender});
    app->streams.screen_session = share;
    // Taken before the first frame is drawn, so that the comparison at the end sees only what this
    // test added.
    const std::size_t cached_before = tfw::scaled_image_bytes();

    std::atomic<int> made{0};
    std::atomic<bool> stop{false};
    // The producer touches only the receiver, the share and the event senders; the view's state is
    // changed on the test's thread, when pump_once() takes the events. It holds the locals by
    // reference, so it must be joined before they go out of scope.
    std::thread producer([&] {
        for (int n = 0; !stop.load(); ++n) {
            const std::uint32_t colour = picture_colour(n);
            // The event goes out only when storing reports true; the picture itself travels
            // through the receiver, and the event merely tells the view to fetch it. The preview
            // below works in the same way.
            if (receiver->store_frame(solid_picture<WatchFrame>(1920, 1080, colour)))
                receiver->events.send(SessionEvent::WatchFrame{receiver->receiver_number});
            if (share->store_preview(solid_picture<SharePreview>(640, 360, colour)))
                app->session_sender.send(SessionEvent::PreviewReady{share->session_number});
            // Raised after both pictures are stored, so a waiter that sees the new count knows
            // that a pair is ready.
            made.store(n + 1);
            // Paced so that the view sees several pictures, never the same one twice.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Waits until more than the given number of pictures have been made, for at least 2000 sleeps
    // of 1 ms, then gives up without failing; the checks that follow notice a missing picture.
    auto wait_for_picture = [&](int after) {
        for (int i = 0; i < 2000 && made.load() <= after; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // At least one pair must be stored and taken in by the view before the stage is drawn, or
    // there would be no picture for the first frame to hold.
    wait_for_picture(0);
    app->pump_once();
    show_stage();
    ASSERT_TRUE(shown("voice-remote-stream-7"));
    ASSERT_TRUE(shown("voice-own-stream"));
    int checked = 0;
    for (int round = 0; round < 30; ++round) {
        app->pump_once();
        settle();  // built and painted with the newest pictures
        const auto frame = app->streams.watch_frames.find(7);
        ASSERT_NE(frame, app->streams.watch_frames.end());
        ASSERT_TRUE(app->streams.screen_preview);
        // The colours and the tile centres are noted now, while the view still holds the pictures
        // the frame was built with; the next pump replaces them.
        const std::uint32_t built_stream = centre_colour(*frame->second);
        const std::uint32_t built_own = centre_colour(*app->streams.screen_preview);
        const QPointF stream_at = bounds("voice-remote-stream-7").center(),
                      own_at = bounds("voice-own-stream").center();
        // Newer pictures replace the built ones in the view; the built frame is painted before it
        // is built again.
        wait_for_picture(made.load());
        // Zero means that no event was taken and nothing was replaced, so the round has nothing to
        // prove and is not counted. There is deliberately no settle() after this pump: it would
        // rebuild the frame with the new pictures.
        if (app->pump_once() == 0) continue;
        const QImage shot = window->render(1);
        EXPECT_EQ(shot.pixel(stream_at.toPoint()), built_stream) << "round " << round;
        EXPECT_EQ(shot.pixel(own_at.toPoint()), built_own) << "round " << round;
        ++checked;
    }
    // Ends the thread before the closing checks and before the pictures' owners are released.
    stop = true;
    producer.join();
    // Rounds may be skipped, so this makes sure that more than a third of the 30 really compared a
    // replaced picture.
    EXPECT_GT(checked, 10);
    EXPECT_EQ(tfw::scaled_image_bytes(), cached_before)
        << "stream pictures stay out of the cache of still ones";
    app->streams.watched.clear();
    app->streams.screen_session.reset();
}

TEST(VoiceConnectionPopup, QualityWordByPing) {
    // The rows sit on both sides of the limits: 159 is still good and 160 is not, 349 is middling
    // and 350 is bad. An unknown ping counts as good. A missing connection outweighs the other
    // inputs, and an unconfirmed join outweighs even a ping of 10.
    struct Case {
        bool connected, confirmed;
        std::optional<std::uint64_t> ping;
        std::string_view word;
        std::uint32_t rgb;
    } cases[] = {
        {true, true, 159, "хорошее", 0x34D399},  {true, true, 160, "так себе", 0xF59E0B},
        {true, true, 349, "так себе", 0xF59E0B}, {true, true, 350, "плохое", 0xEF4444},
        {true, true, std::nullopt, "хорошее", 0x34D399}, {true, false, 10, "подключение", 0xF59E0B},
        {false, true, 10, "нет связи", 0xEF4444},
    };
    for (const auto& c : cases) {
        const ui::QualityWord q = ui::connection_quality(c.connected, c.confirmed, c.ping);
        EXPECT_EQ(q.word, c.word) << c.ping.value_or(0);
        EXPECT_EQ(tfw::to_argb(q.colour) & 0xFFFFFF, c.rgb);
    }
}

TEST(VoiceConnectionPopup, CallDurationAndEstimateTexts) {
    EXPECT_EQ(ui::call_duration_text(0), "0:00");
    EXPECT_EQ(ui::call_duration_text(59), "0:59");
    EXPECT_EQ(ui::call_duration_text(3599), "59:59");
    EXPECT_EQ(ui::call_duration_text(3600), "1:00:00");
    // Hours are not folded into days: 90061 = 25 * 3600 + 61, which leaves one minute and one
    // second.
    EXPECT_EQ(ui::call_duration_text(90061), "25:01:01");
    Json prefs = Json::object();
    EXPECT_TRUE(ui::traffic_estimate_text(prefs).starts_with("Голос ≈ 66 кбит/с"));
    // Empty preferences give the 720p30 preset. The hourly figure follows from the rate: 1.8
    // Mbit/s * 3600 s / 8 = 810 MB, shown as 0.8 GB. The texts use a decimal comma.
    EXPECT_NE(ui::traffic_estimate_text(prefs).find("Стрим 720p30 ≈ 1,8 Мбит/с (≈ 0,8 ГБ/час)"), std::string::npos);
    // Two settings change at once, each with its own effect: the preset sets the stream line, and
    // low data brings the voice figure down from 66 to 41.
    set_pref_value(prefs, {"media", "nativeStreamPreset"}, "ultra");
    set_pref_value(prefs, {"media", "lowData"}, true);
    EXPECT_TRUE(ui::traffic_estimate_text(prefs).starts_with("Голос ≈ 41 кбит/с"));
    EXPECT_NE(ui::traffic_estimate_text(prefs).find("Стрим 1080p60 ≈ 5,0 Мбит/с"), std::string::npos);
}

class VoiceMemberMenu : public VoiceStage {
  protected:
    // The user and Boris in the call, with an engine that hears the participants' settings, and
    // Boris's menu open in the root view.
    void open_borises_menu_in_call() {
        seed({member("100000000000000001", 1), member("100000000000000002", 2)});
        app->session.phase = ClientPhase::Main;
        app->voice.voice_channel = kVoiceChannel;
        // The sending end goes into the engine handle and the receiving end into the fixture,
        // where it must live as long as the test reads from it. All of this is in place before the
        // menu opens.
        auto [to_engine, from_view] = PacketQueue<ParticipantList>::create();
        VoiceEngineHandle engine;
        engine.participants = to_engine;
        app->voice.voice_engine = engine;
        engine_side = std::move(from_view);
        open_borises_menu(100, 100);
    }
    // Opens the menu in the app's state first and then draws the root view, which shows it. The
    // login given here, and not the seeded member's, is what the menu's title displays.
    void open_borises_menu(float x, float y) {
        UserBrief u2;
        u2.tid = "100000000000000002";
        u2.login = "boris";
        ui::open_voice_user_menu(*app, u2, x, y);
        show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    }
    // The gain of the last participant list the engine was sent for Boris; none when none came.
    std::optional<float> gain_sent_for_boris() {
        std::optional<ParticipantList> last;
        while (auto l = engine_side.try_recv()) last = std::move(l);
        if (!last) return std::nullopt;
        auto p =
            std::find_if(last->begin(), last->end(), [](const ParticipantSetting& s) { return s.id == 2; });
        if (p == last->end()) return std::nullopt;
        return p->gain;
    }
    PacketQueue<ParticipantList>::Receiver engine_side;
};

TEST_F(VoiceMemberMenu, VolumeSegmentWritesTheGainAndTheEngineGetsIt) {
    open_borises_menu_in_call();
    ASSERT_TRUE(shown("voice-member-menu"));
    EXPECT_EQ(text("vm-title"), "boris");
    EXPECT_EQ(text("vm-v-value"), "100%");
    EXPECT_FALSE(shown("vm-watch")) << "no stream";
    EXPECT_TRUE(shown("vm-limiter-toggle"));
    EXPECT_FALSE(shown("vm-peak-0"));

    // Throws away lists queued while the menu was opening, so that the gain read below can only
    // come from the press.
    while (engine_side.try_recv()) {
    }
    const QRectF seg = bounds("vm-v-150");
    ASSERT_FALSE(seg.isEmpty());
    tfw::testing::press_at(*window, seg.center());
    tfw::testing::release_at(*window, seg.center());
    settle();
    const Json* gain = pref_lookup(app->prefs.prefs, {"volume", "100000000000000002", "gain"});
    // The type is checked before reading: the 150% segment must be stored as the fraction 1.5, not
    // as the number 150.
    ASSERT_TRUE(gain && gain->is_number_float());
    EXPECT_DOUBLE_EQ(gain->get<double>(), 1.5);
    EXPECT_EQ(text("vm-v-value"), "150%");
    const std::optional<float> sent = gain_sent_for_boris();
    ASSERT_TRUE(sent);
    EXPECT_FLOAT_EQ(*sent, 1.5f);
    EXPECT_TRUE(shown("voice-member-menu")) << "a segment keeps the menu open";

    // Switching the limiter on writes a starting value of -12. Switching it off again stores null
    // and keeps the key, so the lookup below still finds an entry.
    click("vm-limiter-toggle");
    const Json* limit = pref_lookup(app->prefs.prefs, {"nativeVoiceLimits", "100000000000000002"});
    ASSERT_TRUE(limit);
    EXPECT_EQ(*limit, -12);
    EXPECT_EQ(text("vm-peak-value"), "-12 dBFS");
    click("vm-limiter-toggle");
    EXPECT_TRUE(pref_lookup(app->prefs.prefs, {"nativeVoiceLimits", "100000000000000002"})->is_null());
}

TEST_F(VoiceMemberMenu, SlidersFollowADragSegmentBySegment) {
    open_borises_menu_in_call();
    const auto gain = [&] {
        return pref_lookup(app->prefs.prefs, {"volume", "100000000000000002", "gain"})->get<double>();
    };

    // Press on 150, move left with the button held, release on 60.
    tfw::testing::drag(*window, bounds("vm-v-150").center(), bounds("vm-v-60").center(), 6);
    settle();
    EXPECT_DOUBLE_EQ(gain(), 0.6);
    EXPECT_EQ(text("vm-v-value"), "60%");
    // Reading the gain also empties the queue, which the check for no further list relies on.
    const std::optional<float> sent = gain_sent_for_boris();
    ASSERT_TRUE(sent);
    EXPECT_FLOAT_EQ(*sent, 0.6f);

    // Within one segment nothing is written again; without the button nothing is written at all.
    const QRectF seg = bounds("vm-v-60");
    // Two moves of a fraction of a pixel with the button held stay inside segment 60; the third
    // goes to 90 with no button, as a mere hover.
    tfw::testing::move_to(*window, seg.center() + QPointF(0.2, 0), Qt::LeftButton);
    tfw::testing::move_to(*window, seg.center() - QPointF(0.2, 0), Qt::LeftButton);
    tfw::testing::move_to(*window, bounds("vm-v-90").center());
    settle();
    EXPECT_FALSE(engine_side.try_recv()) << "no write, no new participant list";
    EXPECT_DOUBLE_EQ(gain(), 0.6);

    click("vm-limiter-toggle");
    // The peak segments count up from -30 dBFS: segment 5 is 5 - 30 = -25. The drag begins at 18,
    // which matches the -12 the toggle has just set.
    tfw::testing::drag(*window, bounds("vm-peak-18").center(), bounds("vm-peak-5").center(), 4);
    settle();
    EXPECT_EQ(*pref_lookup(app->prefs.prefs, {"nativeVoiceLimits", "100000000000000002"}), -25);
    EXPECT_EQ(text("vm-peak-value"), "-25 dBFS");
    EXPECT_TRUE(shown("voice-member-menu")) << "dragging never closes the menu";
}

TEST_F(VoiceMemberMenu, TheProfileRowOpensTheCardAtThePoint) {
    seed({member("100000000000000001", 1), member("100000000000000002", 2)});
    app->session.phase = ClientPhase::Main;
    // The menu is opened without joining the call or having an engine; the profile row needs
    // neither.
    open_borises_menu(300, 200);
    click("vm-profile");
    EXPECT_FALSE(shown("voice-member-menu"));
    ASSERT_TRUE(app->social.profile_card);
    EXPECT_EQ(app->social.profile_card->user_id, "100000000000000002");
    // The card is anchored to a box 16 px wide around the point where the menu was opened: 300 - 8
    // = 292 and 200 - 8 = 192.
    EXPECT_EQ(app->social.profile_card->x, 292);
    EXPECT_EQ(app->social.profile_card->y, 192);
    EXPECT_EQ(app->social.profile_card->w, 16);
}

TEST(VoiceMemberPrefs, ReadRules) {
    Json p = Json::object();
    struct Case {
        // A gain outside 0..2 is clamped to the nearer end (3 reads as 2, -0.5 as 0), while a
        // value that is not a number reads as the default 1.
        Json gain;
        float shown;
    } gains[] = {{3, 2.f}, {-0.5, 0.f}, {"x", 1.f}, {1.25, 1.25f}};
    for (const auto& c : gains) {
        set_pref_value(p, {"volume", "100000000000000002", "gain"}, c.gain);
        EXPECT_FLOAT_EQ(ui::member_gain_pref(p, pref::kVoiceGain, "100000000000000002"), c.shown)
            << c.gain.dump();
    }
    // Limits are rounded to whole numbers (-12.6 gives -13) and, unlike gains, are not clamped:
    // outside -30..0 the limiter counts as off, just as it does for null. Both ends of the range
    // are valid.
    struct Limit {
        Json v;
        std::optional<int> t;
    } limits[] = {{-12.6, -13}, {-30, -30}, {-31, std::nullopt}, {0.5, std::nullopt}, {Json(), std::nullopt}, {0, 0}, {-0.0, 0}};
    for (const auto& c : limits) {
        set_pref_value(p, {"nativeVoiceLimits", "100000000000000002"}, c.v);
        EXPECT_EQ(ui::member_limit_pref(p, "100000000000000002"), c.t) << c.v.dump();
    }
    // Fixed expected colours pin the choice for a given tid, so a change to the palette or to the
    // way a tid picks from it shows up here.
    EXPECT_EQ(ui::voice_member_tint("1"), tfw::hsla_from_packed(0xFAA81A));
    EXPECT_EQ(ui::voice_member_tint("42"), tfw::hsla_from_packed(0x1ABC9C));
    EXPECT_EQ(ui::voice_member_tint(""), tfw::hsla_from_packed(0x5DADE2));
}

}  // namespace
}  // namespace tamvex::testing
