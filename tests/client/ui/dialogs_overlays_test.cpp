#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/voice/state.h"
#include "client/ui/kit_themes.h"
#include "client/ui/view_fixture.h"
#include "ctx_menu/menu_model.h"
#include "prefs/prefs.h"

#include "ui/dialogs/dialogs.h"
#include "ui/root_view.h"

#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/layers/commands.h"
#include "app/voice/commands.h"
#include "app/voice/mixer_panel.h"
#include "tfw/layout.h"
#include "tfw/testing/harness.h"

#include <algorithm>

namespace tamvex::testing {
namespace {

class Overlays : public ViewFixture {
  protected:
    void show_main() {
        app->session.phase = ClientPhase::Main;
        show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    }
    void join(std::int64_t channel, std::vector<std::string> tids) {
        app->session.me.tid = "me";
        app->voice.voice_channel = channel;
        // Each with a voice id of its own, as the server gives them (the records drop a zero).
        std::vector<VoiceMember> members;
        for (std::string& t : tids)
            members.push_back({UserBrief{t, "login" + t, "", "Name " + t, ""}, std::uint32_t(members.size() + 1), false});
        app->voice.voice_states[channel] = std::move(members);
    }
    const Json* entry(const std::string& tid) { return pref_lookup(app->prefs.prefs, {"volume", tid}); }
    // Server 1 with voice channel 7 open on the stage, the call's session up.
    void open_voice_channel_view() {
        Server s;
        s.id = 1;
        s.name = "Сервер";
        s.channels.push_back(Channel{7, 1, "голос", "voice", 0, std::nullopt, "", false});
        app->servers.servers.push_back(s);
        app->servers.current_server = 1;
        app->servers.current_channel = 7;
        app->voice.voice_session = 1;
    }
};

TEST_F(Overlays, MixerSegmentsStoreTenthsAndRowIdsFollowTheRowNotTheUserId) {
    // Ids that are not numbers: every row still has its own elements and acts on its own member.
    join(7, {"me", "ab", "cd"});
    toggle_voice_mixer(*app);
    show_main();
    ASSERT_TRUE(shown("vmix-dlg"));
    EXPECT_EQ(text("vmix-pct-0"), "100%");
    struct Press {
        const char* segment;
        const char* tid;
        double gain;
    };
    for (const Press& p : {Press{"vmix-0", "ab", 0.0}, Press{"vmix-20", "ab", 2.0}, Press{"vmix-115", "cd", 1.5},
                           Press{"vmix-110", "cd", 1.0}}) {
        SCOPED_TRACE(p.segment);
        press_at(bounds(p.segment).center());
        ASSERT_NE(entry(p.tid), nullptr);
        EXPECT_DOUBLE_EQ((*entry(p.tid))["gain"].get<double>(), p.gain);
    }
    EXPECT_EQ(text("vmix-pct-0"), "200%");
    EXPECT_EQ(text("vmix-pct-1"), "100%");

    // Mute keeps the gain, and a second click takes it back.
    click("vmix-mute-1");
    EXPECT_EQ(entry("cd")->dump(), R"({"gain":1.0,"muted":true})");
    click("vmix-mute-1");
    EXPECT_EQ(entry("cd")->dump(), R"({"gain":1.0,"muted":false})");
}

// A member's letter in the mixer reads in every look (white on the light look's pale accent tint
// did not).
TEST_F(Overlays, TheMixersMemberLettersReadInEveryLook) {
    join(7, {"me", "ab"});
    toggle_voice_mixer(*app);
    show_main();
    ASSERT_TRUE(shown("vmix-row-0"));
    expect_readable_in_every_look(
        *window, [&] { redraw(); },
        [&]() -> std::optional<QRectF> {
            const tfw::Node* row = tfw::testing::find(*window, "vmix-row-0");
            if (!row || !row->first) return std::nullopt;
            return row->first->rect();
        });
}

// The mixer stands over the voice stage that opened it: the pointer on the mixer is not on the
// stage's mixer button, which once shared its element id and lit up under the backdrop.
TEST_F(Overlays, ThePointerOnTheMixerDoesNotLightTheStageButtonUnderIt) {
    open_voice_channel_view();
    join(7, {"me", "ab"});
    show_main();
    const tfw::Hsla rest = style("voice-mixer").border_color;
    toggle_voice_mixer(*app);
    redraw();
    ASSERT_TRUE(shown("vmix-body"));
    namespace tt = tfw::testing;
    tt::move_to(*window, bounds("vmix-body").center());
    settle();
    EXPECT_EQ(style("voice-mixer").border_color, rest);
    // Nor does any other element of the frame share its id: the sidebar's rows and the stage's
    // cards of the same members among them.
    EXPECT_TRUE(shown("voice-member-2") && shown("voice-card-2"));
    EXPECT_EQ(tfw::duplicate_ids(window->root()), std::vector<std::string_view>{});
}

// A call member's menu, opened by a right press on their card on the stage or their row under the
// channel, goes when they leave the call: its volume and mute rows are for someone no longer there.
// Another member leaving, which moves the cards, leaves it open.
TEST_F(Overlays, ACallMembersMenuGoesWhenTheyLeaveTheCall) {
    namespace tt = tfw::testing;
    open_voice_channel_view();
    const struct Case {
        const char* opener;
        const char* leaving;
        bool stays;
    } cases[] = {
        {"voice-card-3", "cd", false},
        {"voice-member-3", "cd", false},
        {"voice-card-3", "ab", true},
        {"voice-member-3", "ab", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opener) + ", " + c.leaving + " leaves");
        join(7, {"me", "ab", "cd"});
        show_main();
        ASSERT_TRUE(shown(c.opener));
        tt::click(*window, c.opener, Qt::RightButton);
        settle();
        ASSERT_TRUE(shown("voice-member-menu"));
        ASSERT_EQ(context_menus(app->layers).context_menu->voice_member->tid, "cd");
        std::erase_if(app->voice.voice_states[7], [&](const VoiceMember& m) { return m.user.tid == c.leaving; });
        app->notify();
        settle();
        EXPECT_EQ(shown("voice-member-menu"), c.stays);
        EXPECT_EQ(bool(context_menus(app->layers).context_menu), c.stays);
        drop_context_menu(app->layers);
        settle();
    }
}

// A slider keeps a drag that began on it, past its ends and over the next row; it takes none
// that began elsewhere.
TEST_F(Overlays, AMixerSliderKeepsItsDragAndTakesNoneFromElsewhere) {
    join(7, {"me", "ab", "cd"});
    toggle_voice_mixer(*app);
    show_main();
    ASSERT_TRUE(shown("vmix-dlg"));
    namespace tt = tfw::testing;
    const QRectF first = bounds("vmix-10"), second = bounds("vmix-105");
    tt::move_to(*window, first.center());
    tt::press_at(*window, first.center());
    tt::move_to(*window, second.center(), Qt::LeftButton);
    settle();
    EXPECT_EQ(entry("cd"), nullptr) << "the row below is not dragged";
    EXPECT_DOUBLE_EQ((*entry("ab"))["gain"].get<double>(), 0.5) << "its own row follows across";
    tt::move_to(*window, QPointF(first.left() - 300, first.center().y()), Qt::LeftButton);
    settle();
    tt::release_at(*window, QPointF(first.left() - 300, first.center().y()));
    settle();
    EXPECT_DOUBLE_EQ((*entry("ab"))["gain"].get<double>(), 0.0) << "past the left end: the lowest step";

    // Pressed beside the sliders, the button held across one changes nothing.
    const QPointF beside(bounds("vmix-pct-1").center());
    tt::move_to(*window, beside);
    tt::press_at(*window, beside);
    tt::move_to(*window, second.center(), Qt::LeftButton);
    tt::move_to(*window, bounds("vmix-115").center(), Qt::LeftButton);
    tt::release_at(*window, bounds("vmix-115").center());
    settle();
    EXPECT_EQ(entry("cd"), nullptr);
}

// A member listed above leaves while the button is held on a row: the rows move up, and what the
// pointer holds is still its own member's, not the one whose row slid in under the pointer. The
// held slider goes on with its row; a release on the next member's mute chip mutes nobody.
TEST_F(Overlays, WhatIsHeldInTheMixerStaysWithItsMemberWhenARowAboveGoes) {
    namespace tt = tfw::testing;
    join(7, {"me", "ab", "cd", "ef"});
    toggle_voice_mixer(*app);
    show_main();
    ASSERT_TRUE(shown("vmix-dlg"));
    const QRectF pressed = bounds("vmix-110");
    const QPointF further(bounds("vmix-15").center().x(), pressed.center().y());
    // Low on the chip: the dialog stands centred, so its rows move up by half a row each.
    const QPointF chip(bounds("vmix-mute-1").center().x(), bounds("vmix-mute-1").bottom() - 4);
    const auto ab_leaves = [&] {
        auto& members = app->voice.voice_states[7];
        members.erase(members.begin() + 1);
        app->notify();
        settle();
    };

    tt::move_to(*window, pressed.center());
    tt::press_at(*window, pressed.center());
    settle();
    ASSERT_DOUBLE_EQ((*entry("cd"))["gain"].get<double>(), 1.0);
    ab_leaves();
    tt::move_to(*window, further, Qt::LeftButton);
    settle();
    tt::release_at(*window, further);
    settle();
    EXPECT_EQ(entry("ef"), nullptr) << "the row that came under the pointer is not dragged";
    EXPECT_DOUBLE_EQ((*entry("cd"))["gain"].get<double>(), 1.5) << "the held slider follows its row";

    join(7, {"me", "ab", "cd", "ef"});
    app->notify();
    settle();
    tt::move_to(*window, chip);
    tt::press_at(*window, chip);
    settle();
    ab_leaves();
    ASSERT_TRUE(bounds("vmix-mute-1").contains(chip));
    tt::release_at(*window, chip);
    settle();
    EXPECT_FALSE(ui::mixer_muted(app->prefs.prefs, "ef")) << "pressed on another member's chip";
    EXPECT_FALSE(ui::mixer_muted(app->prefs.prefs, "cd")) << "released off its chip";
}

TEST_F(Overlays, MixerReadsOddStoredValuesAndClosesWhenTheUserLeaves) {
    join(7, {"me", "a", "b", "c"});
    set_pref_value(app->prefs.prefs, {"volume", "a"}, Json{{"gain", 3.5}, {"x", 1}});
    set_pref_value(app->prefs.prefs, {"volume", "b"}, Json{{"gain", -1}, {"muted", "yes"}});
    set_pref_value(app->prefs.prefs, {"volume", "c"}, 5);
    toggle_voice_mixer(*app);
    show_main();
    EXPECT_EQ(text("vmix-pct-0"), "200%");
    EXPECT_EQ(text("vmix-pct-1"), "0%");
    EXPECT_EQ(text("vmix-pct-2"), "100%");
    // A text where a flag belongs reads as not muted: the first click mutes; other members stay.
    click("vmix-mute-1");
    EXPECT_EQ(entry("b")->dump(), R"({"gain":-1,"muted":true})");
    click("vmix-mute-2");
    EXPECT_EQ(entry("c")->dump(), R"({"muted":true})");
    press_at(bounds("vmix-5").center());
    EXPECT_EQ(entry("a")->dump(), R"({"gain":0.5,"x":1})");

    app->voice.voice_channel.reset();
    redraw();
    EXPECT_FALSE(shown("vmix-dlg"));
    EXPECT_EQ(find_layer<VoiceMixer>(app->layers), nullptr);
}

TEST_F(Overlays, MixerAloneShowsTheHint) {
    join(7, {"me"});
    toggle_voice_mixer(*app);
    show_main();
    EXPECT_TRUE(shown("vmix-dlg"));
    EXPECT_FALSE(shown("vmix-row-0"));
    // The stage button again closes it.
    toggle_voice_mixer(*app);
    settle();
    EXPECT_FALSE(shown("vmix-dlg"));
}

// The mixer keeps Tab inside itself, alone in the call too (it had no stop then and Tab went
// nowhere): its close button is its last stop, Enter on it closes the mixer, and so does Escape.
TEST_F(Overlays, TabStaysInTheMixerAndItsCloseButtonAndEscapeCloseIt) {
    const struct Case {
        const char* name;
        std::vector<std::string> tids;
        Qt::Key close_key;
    } cases[] = {
        {"alone", {"me"}, Qt::Key_Return},
        {"alone, Escape", {"me"}, Qt::Key_Escape},
        {"with two others", {"me", "1", "2"}, Qt::Key_Escape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        join(7, c.tids);
        toggle_voice_mixer(*app);
        show_main();
        ASSERT_TRUE(shown("vmix-dlg"));
        // Looked up in each frame: a frame builds its nodes anew.
        auto inside = [&](const tfw::Node* n) {
            for (const tfw::Node* dialog = find("vmix-dlg"); n; n = n->parent)
                if (n == dialog) return true;
            return false;
        };
        std::vector<std::string> seen;
        for (int i = 0; i < 4; ++i) {
            tfw::testing::key(*window, Qt::Key_Tab);
            settle();
            const tfw::Node* n = window->find_key(window->focused_key());
            ASSERT_TRUE(n) << "Tab went nowhere";
            EXPECT_TRUE(inside(n)) << n->id << " is out of the mixer";
            seen.emplace_back(n->id);
        }
        if (c.tids.size() == 1) {
            EXPECT_EQ(seen, std::vector<std::string>(4, "vmix-dlg-1"));
        } else {
            // The two mute chips, then the close button, and round again.
            EXPECT_EQ(seen[0], "vmix-mute-0");
            EXPECT_EQ(seen[1], "vmix-mute-1");
            EXPECT_EQ(seen[2], "vmix-dlg-1");
            EXPECT_EQ(seen[3], seen[0]);
        }
        tfw::testing::key(*window, c.close_key);
        settle();
        EXPECT_FALSE(shown("vmix-dlg"));
        EXPECT_EQ(find_layer<VoiceMixer>(app->layers), nullptr);
    }
}

TEST(LightboxRequest, BoxAndRequestAtEachScale) {
    struct Case {
        float vw, vh, scale;
        float box_w, box_h;
        std::uint32_t w, h;
    };
    const Case cases[] = {
        {1280, 800, 1.0f, 1220, 704, 1220, 704},
        {1280, 800, 1.5f, 1220, 704, 1830, 1056},
        {1280, 800, 3.0f, 1220, 704, 2440, 1408},  // at most 2
        {1280, 800, 0.8f, 1220, 704, 1220, 704},   // at least 1
        {100, 150, 1.0f, 120, 120, 120, 120},      // a very small window still asks 120
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        const ui::LightboxRequest r = ui::lightbox_request(c.vw, c.vh, c.scale);
        EXPECT_FLOAT_EQ(r.box_w, c.box_w);
        EXPECT_FLOAT_EQ(r.box_h, c.box_h);
        EXPECT_EQ(r.w, c.w);
        EXPECT_EQ(r.h, c.h);
    }
    EXPECT_EQ(ui::lightbox_file_name("https://h/files/a/cat.png?token=x"), "cat.png");
    EXPECT_EQ(ui::lightbox_file_name("https://h/files/a/"), "");
    EXPECT_EQ(ui::lightbox_file_name("cat.gif"), "cat.gif");
}

TEST_F(Overlays, LightboxOpensUnlessMessagesAreSelectedAndNeverHandsItsAddressOut) {
    app->chat.selected_messages.ids = {1};
    open_lightbox(*app, "http://127.0.0.1:9/files/cat.png?t=secret");
    EXPECT_EQ(find_layer<Lightbox>(app->layers), nullptr);
    app->chat.selected_messages.ids.clear();
    open_lightbox(*app, "http://127.0.0.1:9/files/cat.png?t=secret");
    show_main();
    ASSERT_TRUE(shown("lightbox"));
    // Nothing answers here: the picture is either still on its way or has failed.
    const std::string status = text("lb-status");
    EXPECT_TRUE(status == "ЗАГРУЗКА…" || status == "Картинка не загрузилась") << status;
    click("lb-open");
    // The address with its token goes to no other program; the download (which fails here) would
    // give a local file.
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(shown("lightbox"));
    click("lb-x");
    EXPECT_FALSE(shown("lightbox"));
}

TEST(ForwardTexts, TitleByPluralAndPreviewCut) {
    const std::pair<std::size_t, const char*> titles[] = {
        {1, "Переслать сообщение"},     {2, "Переслать 2 сообщения"},   {5, "Переслать 5 сообщений"},
        {11, "Переслать 11 сообщений"}, {21, "Переслать 21 сообщение"}, {22, "Переслать 22 сообщения"},
        {112, "Переслать 112 сообщений"}};
    for (const auto& [n, want] : titles) EXPECT_EQ(ui::forward_dialog_title(n), want) << n;
    EXPECT_EQ(ui::forward_preview_text(std::string(140, 'x'), false), std::string(140, 'x'));
    EXPECT_EQ(ui::forward_preview_text(std::string(141, 'x'), false), std::string(140, 'x') + "…");
    // Characters are code points, not bytes.
    std::string cyr;
    for (int i = 0; i < 141; ++i) cyr += "я";
    std::string cut;
    for (int i = 0; i < 140; ++i) cut += "я";
    EXPECT_EQ(ui::forward_preview_text(cyr, false), cut + "…");
    EXPECT_EQ(ui::forward_preview_text("a\nb", false), "a b");
    EXPECT_EQ(ui::forward_preview_text("\n", true), "вложение");
    EXPECT_EQ(ui::forward_preview_text("", false), "");
}

}  // namespace
}  // namespace tamvex::testing
