// The settings window in the real main window against the local test server: opened by the gear,
// its sections reached by their navigation rows, theme and style changes seen in the whole window,
// the profile form saved (and kept when the save fails), Escape and the close button.
#include "client/ui/settings_fixture.h"
#include "net/data_dir.h"
#include "testing/font_matches.h"

#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/nav/commands.h"
#include "app/prefs/state.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/social/friend_requests.h"
#include "app/social/prompts.h"
#include "app/status/state.h"
#include "app/update/state.h"
#include "app/voice/state.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/tester.h"
#include "platform/global_hotkeys/key_capture.h"
#include "server/multipart.h"

#include <QImage>
#include "client/images/image_fixtures.h"
#include "client/ui/kit_themes.h"
#include "tfw/input.h"
#include "tfw/layout.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/layer_kinds.h"
#include "ui/settings/settings_window.h"
#include "voice/audio_devices.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tamvex::testing {
namespace {

class SettingsWindowTest : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        server.with_model(
            [](vdrm_test::Model& m) { m.accounts["100000000000000001"].bio = "о себе с сервера"; });
        open_signed_in();
    }

    const tfw::Style& style(std::string_view id) { return tt::style(*main->window, id); }
    // Whether the switch a toggle row draws stands on (its track's border is the accent).
    bool switch_on(std::string_view id) {
        const tfw::Node* row = tt::find(*main->window, id);
        return row && row->last &&
               tfw::to_argb(row->last->cs->border_color) == tfw::to_argb(palette().accent);
    }
    // Another own device's profile change, as the server stores and tells it to every device.
    void another_device_changes_profile(const std::function<void(vdrm_test::Account&)>& change) {
        const std::string me = "100000000000000001";
        Json event;
        server.with_model([&](vdrm_test::Model& m) {
            change(m.accounts[me]);
            m.spread_profile(me);
            event = m.user_brief(me);
        });
        event["t"] = "profile_updated";
        server.hub().broadcast(event);
    }
    // A picture of one colour in the data folder, which the file dialog then picks every time.
    void pick_one_coloured_picture(const char* name, QRgb colour) {
        const std::string picture = (data_dir / name).string();
        QImage image(200, 200, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(picture)));
        view->chat.pick_files = [picture](const OpenFilesRequest&, FilesPicked done) {
            done(std::vector<std::string>{picture});
        };
    }
};

TEST_F(SettingsWindowTest, GearOpensEverySectionByItsRowAndEscapeOrTheCloseButtonCloses) {
    click("u-gear");
    ASSERT_TRUE(shown("settings"));
    EXPECT_TRUE(shown("set-profile-page"));
    // The own profile loads on opening; its about text reaches the untouched input.
    ASSERT_TRUE(wait_framed([&] { return state().about_input->value() == "о себе с сервера"; }));
    EXPECT_FALSE(shown("set-save-bar"));

    struct Case {
        const char* nav;
        const char* page;
        SettingsSection section;
    };
    const Case cases[] = {
        {"set-nav-ui", "set-ui-page", SettingsSection::Interface},
        {"set-nav-market", "set-market-page", SettingsSection::Market},
        {"set-nav-activity", "set-activity-page", SettingsSection::Activity},
        {"set-nav-win", "set-system-page", SettingsSection::System},
        {"set-nav-test", "set-tester-page", SettingsSection::Tester},
        {"set-nav-snd", "set-sound-page", SettingsSection::Sound},
        {"set-nav-ntf", "set-notify-page", SettingsSection::Notifications},
        {"set-nav-med", "set-media-page", SettingsSection::Media},
        {"set-nav-security", "security-page", SettingsSection::Security},
        {"set-nav-prof", "set-profile-page", SettingsSection::Profile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nav);
        click(c.nav);
        EXPECT_EQ(settings_section(*view), c.section);
        EXPECT_TRUE(shown(c.page));
        // Exactly the chosen row carries the selected look.
        for (std::uint8_t i = 0; i < kSettingsSections; ++i) {
            const std::string_view id = ui::settings_nav_entry(SettingsSection(i)).id;
            const bool selected = tfw::to_argb(style(id).border_color) != 0;
            EXPECT_EQ(selected, id == c.nav) << id;
        }
    }
    EXPECT_EQ(drawn("set-nav-win"), "СИСТЕМА");
    EXPECT_EQ(text("set-version"), "0.2.44-alpha");

    tt::key(*main->window, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shown("settings"));
    click("u-gear");
    ASSERT_TRUE(shown("settings"));
    click("set-close");
    EXPECT_FALSE(shown("settings"));
}

// The open section's name in the navigation reads in every look (white on the light look's pale
// accent tint did not).
TEST_F(SettingsWindowTest, TheOpenSectionsNameReadsInEveryLook) {
    click("u-gear");
    ASSERT_TRUE(shown("set-nav-prof"));
    expect_readable_in_every_look(
        *main->window,
        [&] {
            view->notify();
            settle();
        },
        last_child_of(*main->window, "set-nav-prof"));
}

// The page's scroll lasts as long as the window's opening: a section change keeps it, and the
// window opened again after Escape starts at the top of its page.
TEST_F(SettingsWindowTest, TheScrollLastsForOneOpeningOfTheWindow) {
    open_section("set-nav-snd");
    ASSERT_TRUE(shown("set-sound-page"));
    const double top = tt::bounds(*main->window, "set-sound-page").top();
    for (int i = 0; i < 6; ++i) {
        tt::wheel(*main->window, "set-content", -120);
        settle();
    }
    ASSERT_LT(tt::bounds(*main->window, "set-sound-page").top(), top - 100);
    click("set-nav-ntf");
    click("set-nav-snd");
    EXPECT_LT(tt::bounds(*main->window, "set-sound-page").top(), top - 100) << "kept across sections";

    tt::key(*main->window, Qt::Key_Escape);
    settle();
    ASSERT_FALSE(shown("settings"));
    open_section("set-nav-snd");
    ASSERT_TRUE(shown("set-sound-page"));
    EXPECT_NEAR(tt::bounds(*main->window, "set-sound-page").top(), top, 0.5);
}

TEST_F(SettingsWindowTest, ThemeAccentAndStyleChangeTheWholeWindowAtOnceAndAreSaved) {
    open_section("set-nav-ui");
    const std::uint32_t dark_bg = tfw::to_argb(style("root").bg.a);
    click("set-light");
    EXPECT_FALSE(theme_state().dark);
    EXPECT_NE(tfw::to_argb(style("root").bg.a), dark_bg) << "the main window behind is light too";
    EXPECT_EQ(tfw::to_argb(style("settings").bg.a), 0xFFF8F2F4u);
    EXPECT_EQ(view->prefs.prefs["theme"], "light") << view->prefs.prefs.dump();
    click("set-dark");
    EXPECT_TRUE(theme_state().dark);

    // A typed colour counts once it is "#" and six hex digits; the matching swatch is selected.
    tfw::TextInput& custom = *state().accent_input;
    custom.set_value("");
    tt::type(custom, "#2F9E4");
    settle();
    EXPECT_FALSE(view->prefs.prefs.contains("accent")) << "five digits are not a colour";
    tt::type(custom, "4");
    settle();
    EXPECT_EQ(view->prefs.prefs["accent"], "#2f9e44");
    EXPECT_EQ(theme_state().accent, 0x2F9E44u);
    EXPECT_EQ(tfw::to_argb(style("set-sw-3").border_color), tfw::to_argb(palette().fg));

    // The ascii card of the market: the window takes its palette and its accent; a swatch brings
    // the default style back.
    click("set-nav-market");
    click("market-style-2");
    EXPECT_EQ(theme_style(), UiStyle::Ascii);
    EXPECT_EQ(tfw::to_argb(style("settings").bg.a), 0xFF020A04u);
    EXPECT_EQ(text("market-style-2"), "✓ Установлено");
    EXPECT_EQ(text("market-style-0"), "Применить");
    click("set-nav-ui");
    click("set-sw-4");
    EXPECT_EQ(theme_style(), UiStyle::Default);
    EXPECT_EQ(view->prefs.prefs["ui"]["style"], "default");
    EXPECT_EQ(custom.value(), "#3b82f6");

    // The speed bar: the fourth stop is 1.25×.
    click("set-sp-3");
    EXPECT_EQ(text("set-sp-7"), "1.25×");
    EXPECT_FLOAT_EQ(theme_state().animation_speed, 1.25f);

    // The debounced save reaches the server with the last values.
    ASSERT_TRUE(wait([&] {
        bool saved = false;
        server.with_model([&](vdrm_test::Model& m) {
            const auto& p = m.accounts["100000000000000001"].prefs;
            saved = p.is_object() && p.value("accent", "") == "#3b82f6" && p.value("theme", "") == "dark";
        });
        return saved;
    }));
}

TEST_F(SettingsWindowTest, ProfileSaveSendsTrimmedTextsAndAFailedOneKeepsWhatWasTyped) {
    click("u-gear");
    ASSERT_TRUE(wait_framed([&] { return state().about_input->value() == "о себе с сервера"; }));
    tfw::TextInput& name = *state().display_name_input;
    // Spaces around the old name are no change.
    name.set_value("Демо  ");
    settle();
    EXPECT_FALSE(shown("set-save-bar"));

    name.set_value("");
    tt::type(name, "New name");
    settle();
    ASSERT_TRUE(shown("set-save-bar"));
    EXPECT_EQ(text("set-save-text"), "Есть несохранённые изменения");
    EXPECT_EQ(text("set-pv-name"), "New name") << "the preview follows the input";

    // A failed save says why and keeps the text.
    server.inject_fault("PUT", std::string(kApi) + "/profile", vdrm_test::Fault{.status = 500, .times = 1});
    click_on_page("set-save");
    ASSERT_TRUE(wait([&] { return status().starts_with("Не сохранено: "); }));
    EXPECT_EQ(name.value(), "New name");
    EXPECT_EQ(text("set-save-text"), "Есть несохранённые изменения");

    // An about text of 191 characters once trimmed is refused before sending.
    state().about_input->set_value("  " + std::string(191, 'a') + " ");
    settle();
    const std::size_t puts = server.requests_to(std::string(kApi) + "/profile").size();
    click_on_page("set-save");
    EXPECT_EQ(status(), "«О себе» — до 190 символов");
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/profile").size(), puts);

    state().about_input->set_value("  " + std::string(190, 'a') + " ");
    settle();
    click_on_page("set-save");
    ASSERT_TRUE(wait([&] { return status() == "Профиль сохранён"; }));
    const auto sent = server.requests_to(std::string(kApi) + "/profile");
    ASSERT_FALSE(sent.empty());
    const Json body = Json::parse(sent.back().body);
    EXPECT_EQ(body["display_name"], "New name");
    EXPECT_EQ(body["bio"], std::string(190, 'a'));
    EXPECT_EQ(view->session.me.display, "New name");
    server.with_model([](vdrm_test::Model& m) {
        EXPECT_EQ(m.accounts["100000000000000001"].display, "New name");
        EXPECT_EQ(m.accounts["100000000000000001"].bio, std::string(190, 'a'));
    });
    EXPECT_FALSE(shown("set-save-bar"));
}

// The server stores the save and tells every device; another own device then saves before this
// save's answer is out. The late answer leaves what the server kept.
TEST_F(SettingsWindowTest, AProfileSaveAnsweredAfterAnotherDevicesSaveLeavesTheirs) {
    const std::string me = "100000000000000001";
    struct Case {
        const char* name;
        std::function<void()> start;
        std::function<bool()> ours_shown;
        const char* done;
        bool form = false;  // sent from the settings' profile form
    };
    const Case cases[] = {
        {"the profile form",
         [&] {
             click("u-gear");
             ASSERT_TRUE(wait_framed([&] { return state().about_input->value() == "о себе с сервера"; }));
             state().display_name_input->set_value("Наше имя");
             settle();
             click_on_page("set-save");
         },
         [&] { return view->session.me.display == "Наше имя"; }, "Профиль сохранён", true},
        {"the status prompt",
         [&] {
             open_status_prompt(*view);
             prompt_input(*view).set_value("наш статус");
             submit_prompt(*view, false);
         },
         [&] { return view->session.me.custom_status == "наш статус"; }, "Статус обновлён"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.inject_fault("PUT", std::string(kApi) + "/profile", {.hold_midway = c.name, .times = 1});
        ASSERT_NO_FATAL_FAILURE(c.start());
        ASSERT_TRUE(wait(c.ours_shown)) << "the save's own word";
        another_device_changes_profile([](vdrm_test::Account& a) {
            a.display = "Их имя";
            a.custom_status = "их статус";
        });
        ASSERT_TRUE(wait([&] { return view->session.me.custom_status == "их статус"; }));
        server.release(c.name);
        ASSERT_TRUE(wait([&] { return status() == c.done; })) << status();
        settle();
        EXPECT_EQ(view->session.me.display, "Их имя") << "the late answer undid the other device's save";
        EXPECT_EQ(view->session.me.custom_status, "их статус");
        if (c.form) {
            EXPECT_EQ(state().saved_profile[0], "Их имя");
            close_settings(*view);
            settle();
        }
    }
}

// "О себе" typed while the profile is still on its way, or after its load failed, goes with the
// save; a save that leaves it untouched and unseen does not send it.
TEST_F(SettingsWindowTest, AnAboutTextTypedBeforeTheProfileLoadedIsSaved) {
    const auto stored_bio = [&] {
        std::string bio;
        server.with_model([&](vdrm_test::Model& m) { bio = m.accounts["100000000000000001"].bio; });
        return bio;
    };
    struct Case {
        bool load_fails;
        bool types_about;
        const char* about;
    };
    for (const Case c : {Case{false, true, "typed while it loads"}, Case{true, true, "typed after a failure"},
                         Case{true, false, ""}}) {
        SCOPED_TRACE(std::string(c.load_fails ? "failed load" : "held load") +
                     (c.types_about ? ", typed" : ""));
        const std::string before = stored_bio();
        server.clear_requests();
        server.inject_fault("GET", std::string(kApi) + "/users/100000000000000001/profile",
                            c.load_fails ? vdrm_test::Fault{.status = 500, .times = 1}
                                         : vdrm_test::Fault{.hold = "profile", .times = 1});
        click("u-gear");
        ASSERT_TRUE(wait([&] { return !sent("GET", "/users/100000000000000001/profile").empty(); }));
        settle();
        if (c.types_about) {
            tt::type(*state().about_input, c.about);
        } else {
            tt::type(*state().custom_status_input, "around");
        }
        settle();
        click_on_page("set-save");
        ASSERT_TRUE(wait([&] { return status() == "Профиль сохранён"; })) << status();
        const auto puts = sent("PUT", "/profile");
        ASSERT_EQ(puts.size(), 1u);
        const Json body = Json::parse(puts[0].body);
        if (c.types_about) {
            EXPECT_EQ(body.value("bio", "(not sent)"), c.about) << puts[0].body;
            EXPECT_EQ(stored_bio(), c.about);
        } else {
            EXPECT_FALSE(body.contains("bio")) << puts[0].body;
            EXPECT_EQ(stored_bio(), before);
        }
        server.release("profile");
        settle();
        tt::key(*main->window, Qt::Key_Escape);
        ASSERT_TRUE(wait([&] { return !shown("settings"); }));
    }
}

// A profile reply lands while the user types in another field of the form: the fields untouched
// since take the server's texts, and the one being typed in keeps its caret, its undo steps and
// what was typed after the reply came but before a frame showed it.
TEST_F(SettingsWindowTest, AProfileReplyLeavesTheFieldBeingTypedInAsItIs) {
    server.inject_fault("GET", std::string(kApi) + "/users/100000000000000001/profile",
                        {.hold = "profile", .times = 1});
    click("u-gear");
    ASSERT_TRUE(wait([&] { return !sent("GET", "/users/100000000000000001/profile").empty(); }));
    settle();
    tfw::TextInput& status_in = *state().custom_status_input;
    tt::type(status_in, "away");
    tt::key_input(status_in, Qt::Key_Left);
    server.release("profile");
    ASSERT_TRUE(wait_framed([&] { return state().about_input->value() == "о себе с сервера"; }));
    EXPECT_EQ(status_in.value(), "away");
    EXPECT_EQ(status_in.selection(), (std::pair<std::size_t, std::size_t>{3, 3})) << "the caret moved";

    // The reply of a save, its texts not yet written, and a key typed before the next frame.
    refresh_profile_inputs(*view,
                           {view->session.me.display, view->session.me.custom_status, "другое о себе"});
    tt::type(status_in, "!");
    settle();
    EXPECT_EQ(state().about_input->value(), "другое о себе");
    EXPECT_EQ(status_in.value(), "awa!y");
    tt::key_input(status_in, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(status_in.value(), "away") << "the field's undo steps went";
}

TEST_F(SettingsWindowTest, EnterInTheNameSavesAndTheResetButtonBringsTheSavedTextsBack) {
    click("u-gear");
    ASSERT_TRUE(wait_framed([&] { return state().about_input->value() == "о себе с сервера"; }));
    tfw::TextInput& status_in = *state().custom_status_input;
    tt::type(status_in, "away");
    settle();
    click_on_page("set-reset");
    EXPECT_EQ(status_in.value(), "");
    EXPECT_FALSE(shown("set-save-bar"));
    tt::type(status_in, "online now");
    tt::key_input(status_in, Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return status() == "Профиль сохранён"; }));
    EXPECT_EQ(view->session.me.custom_status, "online now");
}

// The window's fields outlive an opening: the next one still gives each its own text, with
// nothing typed before nor its undo steps, and runs none of their handlers doing so (the accent
// field's would write the accent and set the default style back).
TEST_F(SettingsWindowTest, AReopenedWindowsFieldsShowThatOpeningsTextsAndRunNoHandler) {
    open_section("set-nav-market");
    click("market-style-2");
    settle();
    const std::string accent = view->prefs.prefs.value("accent", std::string("#d62839"));
    const auto fields = [&] {
        SettingsState& s = state();
        return std::array<tfw::TextInput*, 5>{s.display_name_input.get(), s.custom_status_input.get(),
                                              s.about_input.get(), s.accent_input.get(),
                                              s.typing_test_input.get()};
    };
    for (tfw::TextInput* in : fields()) tt::type(*in, "#1a");
    settle();
    tt::key(*main->window, Qt::Key_Escape);
    settle();
    ASSERT_FALSE(shown("settings"));
    const std::string prefs = view->prefs.prefs.dump();

    click("u-gear");
    ASSERT_TRUE(wait_framed([&] { return state().about_input->value() == "о себе с сервера"; }));
    const std::array<std::string, 5> texts{view->session.me.display, view->session.me.custom_status,
                                           "о себе с сервера", accent, ""};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(fields()[i]->value(), texts[i]) << "field " << i;
        EXPECT_FALSE(fields()[i]->undo_available()) << "field " << i;
    }
    EXPECT_EQ(view->prefs.prefs.dump(), prefs);
    // Their handlers are this opening's: a name typed and entered is saved.
    tt::type(*fields()[0], " new");
    tt::key_input(*fields()[0], Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return status() == "Профиль сохранён"; }));
    EXPECT_EQ(view->session.me.display, texts[0] + " new");
}

TEST_F(SettingsWindowTest, TesterSectionShowsTheServersFiguresLineByLine) {
    start_diagnostics_journal(data_dir);
    server.add_route("GET", std::string(kApi) + "/metrics", [](const vdrm_test::Request&) {
        return vdrm_test::Response::json({{"connections",
                                           {{{"login", "alice"},
                                             {"version", "0.2.44"},
                                             {"rtt_ms", -5},
                                             {"uptime_s", 119},
                                             {"tx", 1572864}},
                                            Json("not an object")}}});
    });
    open_section("set-nav-test");
    EXPECT_FALSE(shown("net-line-0")) << "nothing before the first reply";
    click_on_page("net-metrics-refresh");
    ASSERT_TRUE(wait_framed([&] { return shown("net-line-0"); }));
    EXPECT_EQ(text("net-line-0"),
              "alice · 0.2.44 · RTT — · в сети 1 мин · отдано 1.5 МБ / принято 0.0 МБ · голос 0/0 · дропы 0");
    EXPECT_EQ(text("net-line-1"),
              "? · ? · RTT — · в сети 0 мин · отдано 0.0 МБ / принято 0.0 МБ · голос 0/0 · дропы 0");
}

TEST_F(SettingsWindowTest, TesterKeyIsCapturedFromTheNextPressAndAnotherSectionEndsTheCapture) {
    start_diagnostics_journal(data_dir);
    open_section("set-nav-test");
    ASSERT_TRUE(shown("test-marker-key"));
    EXPECT_EQ(text("test-marker-key"), "F9");
    click_on_page("test-marker-key");
    EXPECT_EQ(text("test-marker-key"), "Нажми клавишу или сочетание…");
    tt::key(*main->window, Qt::Key_F8);
    settle();
    EXPECT_EQ(state().tester_key_capture, TesterCapture::None);
    ASSERT_TRUE(wait_framed([&] { return text("test-marker-key") == "F8"; })) << text("test-marker-key");
    // A combination: the modifiers go down first, each a key event of its own.
    click_on_page("test-marker-key");
    tt::key(*main->window, Qt::Key_F8, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    ASSERT_TRUE(wait_framed([&] { return text("test-marker-key") == "Ctrl+Shift+F8"; }))
        << text("test-marker-key");
    click_on_page("test-marker-key");
    tt::key(*main->window, Qt::Key_Escape, Qt::ControlModifier);
    settle();
    ASSERT_TRUE(wait_framed([&] { return text("test-marker-key") == "Ctrl+ESCAPE"; }))
        << text("test-marker-key");
    EXPECT_TRUE(shown("settings")) << "the captured Escape closed nothing";

    click_on_page("test-stop-key");
    EXPECT_EQ(state().tester_key_capture, TesterCapture::Stop);
    click("set-nav-ui");
    EXPECT_EQ(state().tester_key_capture, TesterCapture::None) << "another section ends the capture";
}

// Escape alone, or with Shift, which the window reads as Escape too, is no global key: grabbed from
// every program, it would no longer close the client's own menus, dialogs and completion list. The
// capture says so and goes on, the key closes nothing and the binding stays; with Ctrl it is taken.
TEST_F(SettingsWindowTest, EscapeAloneIsRefusedAsAGlobalKeyAndTheCaptureGoesOn) {
    start_diagnostics_journal(data_dir);
    const auto capturing = [&] {
        return state().hotkey_capture.has_value() || state().tester_key_capture != TesterCapture::None;
    };
    struct Case {
        const char* section;
        const char* chip;
        const char* key_shown;       // the element that shows the key once chosen
        Qt::KeyboardModifiers with;  // one combination each: the keys do not clash with each other
        const char* taken;
    };
    const Case cases[] = {
        {"set-nav-snd", "hk-set-0", "hk-set-key-0", Qt::ControlModifier, "Ctrl+ESCAPE"},
        {"set-nav-snd", "hk-set-2", "hk-set-key-2", Qt::AltModifier, "Alt+ESCAPE"},
        {"set-nav-test", "test-marker-key", "test-marker-key", Qt::ControlModifier | Qt::AltModifier,
         "Ctrl+Alt+ESCAPE"},
        {"set-nav-test", "test-stop-key", "test-stop-key", Qt::ControlModifier | Qt::ShiftModifier,
         "Ctrl+Shift+ESCAPE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        open_section(c.section);
        const std::string before = text(c.key_shown);
        click_on_page(c.chip);
        ASSERT_TRUE(capturing());
        for (const Qt::KeyboardModifiers held :
             {Qt::KeyboardModifiers{}, Qt::KeyboardModifiers{Qt::ShiftModifier}}) {
            tt::key(*main->window, Qt::Key_Escape, held);
            settle();
            EXPECT_TRUE(shown("settings")) << "the refused Escape closed the window";
            EXPECT_TRUE(capturing());
            EXPECT_EQ(status(),
                      "Escape закрывает меню и окна, её нельзя занять во всех программах — выбери "
                      "другую клавишу или сочетание");
        }
        click_on_page(c.chip);  // the capture cancelled: what was shown is shown again
        EXPECT_FALSE(capturing());
        EXPECT_TRUE(wait_framed([&] { return text(c.key_shown) == before; })) << text(c.key_shown);
        click_on_page(c.chip);
        tt::key(*main->window, Qt::Key_Escape, c.with);
        settle();
        EXPECT_FALSE(capturing());
        EXPECT_TRUE(wait_framed([&] { return text(c.key_shown) == c.taken; })) << text(c.key_shown);
    }
}

// The share's stop key and a voice hotkey on one combination: the voice hotkey keeps it, and a share
// with that stop key does not start. The choice that makes the pair says so at once, whichever of
// the two is chosen second; both choices stay as made.
TEST_F(SettingsWindowTest, AStopKeyOnAVoiceHotkeysCombinationIsToldWhenEitherIsChosen) {
    start_diagnostics_journal(data_dir);
    const auto choose = [&](const char* section, const char* chip, Qt::Key key, Qt::KeyboardModifiers held) {
        open_section(section);
        view->status.status_text.reset();
        click_on_page(chip);
        tt::key(*main->window, key, held);
        settle();
    };
    const auto stop_key_is = [&](const char* shown_as) {
        open_section("set-nav-test");
        return wait_framed([&] { return text("test-stop-key") == shown_as; });
    };
    struct Case {
        const char* name;
        const char* section;
        const char* chip;
        Qt::Key key;
        Qt::KeyboardModifiers held;
        const char* status;
        const char* stop_key;  // shown once the choice is through; none: the marker's choice
    };
    const Case cases[] = {
        {"the marker on F9", "set-nav-test", "test-marker-key", Qt::Key_F9, {}, "", nullptr},
        {"the stop key on F10", "set-nav-test", "test-stop-key", Qt::Key_F10, {}, "", "F10"},
        {"a voice key apart from the stop key F10",
         "set-nav-snd",
         "hk-set-0",
         Qt::Key_F7,
         {},
         "Горячая клавиша сохранена",
         "F10"},
        {"the stop key on the mute key",
         "set-nav-test",
         "test-stop-key",
         Qt::Key_F7,
         {},
         "Аварийная клавиша F7 занята горячей клавишей голоса: демонстрация с ней не запустится. Выбери "
         "другую клавишу",
         "F7"},
        {"the stop key on another combination of that key", "set-nav-test", "test-stop-key", Qt::Key_F7,
         Qt::ControlModifier, "", "Ctrl+F7"},
        {"a voice key on the stop key", "set-nav-snd", "hk-set-1", Qt::Key_F7, Qt::ControlModifier,
         "Горячая клавиша сохранена, но она же — аварийная остановка демонстрации: пока её не сменить в "
         "разделе «Тестировщик», демонстрация не запустится",
         "Ctrl+F7"},
        {"a voice key on the marker key",
         "set-nav-snd",
         "hk-set-2",
         Qt::Key_F9,
         {},
         "Горячая клавиша сохранена",
         "Ctrl+F7"},
        // Refused for the marker, in the section's own words: no word on the voice key as well.
        {"the stop key on the marker key and a voice key",
         "set-nav-test",
         "test-stop-key",
         Qt::Key_F9,
         {},
         "",
         "Ctrl+F7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose(c.section, c.chip, c.key, c.held);
        EXPECT_EQ(status(), c.status);
        if (c.stop_key)
            ASSERT_TRUE(stop_key_is(c.stop_key)) << text("test-stop-key");
        else
            ASSERT_TRUE(wait_framed([&] { return text("test-marker-key") == "F9"; }))
                << text("test-marker-key");
    }
    const auto stored = [&](const char* action) {
        const Json* key = pref_lookup(view->prefs.prefs, PrefPath{"nativeHotkeys", action});
        return key ? key->dump() : std::string("none");
    };
    EXPECT_EQ(stored("mute"), R"({"vk":118,"modifiers":0,"name":"F7"})");
    EXPECT_EQ(stored("deafen"), R"({"vk":118,"modifiers":2,"name":"F7"})");
}

// The tester section's error shows where the user looks: by the control whose choice it answers
// (a key's chip, the journal's switch), and by the journal's state when it stood before the page
// opened; inside the page's view, not at its foot below the fold.
TEST_F(SettingsWindowTest, TheTesterSectionsErrorShowsByWhatItAnswers) {
    start_diagnostics_journal(data_dir);
    const auto journal = process_tester_state();
    ASSERT_TRUE(journal);
    const auto clear_error = [&] { journal->update([](TesterSnapshot& t) { t.error_text.reset(); }); };
    clear_error();
    const std::filesystem::path folder = journal->snapshot()->folder;
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* by;  // the element the error stands under
        const char* error;
    };
    const Case cases[] = {
        {"the stop key on the marker's combination",
         [&] {
             // The journal is the process's: an earlier test may have left another marker key.
             click_on_page("test-marker-key");
             tt::key(*main->window, Qt::Key_F9);
             ASSERT_TRUE(wait_framed([&] { return text("test-marker-key") == "F9"; }));
             click_on_page("test-stop-key");
             tt::key(*main->window, Qt::Key_F9);
         },
         "test-stop-key", "Ошибка: Метка и аварийная остановка не могут использовать одну комбинацию"},
        {"the journal switched on while another client holds it",
         [&] {
             std::filesystem::create_directories(folder);
             const int fd = ::open((folder / "journal.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
             click_on_page("test-enabled");
             ASSERT_TRUE(wait_framed([&] { return journal->snapshot()->error_text.has_value(); }));
             ::close(fd);
         },
         "test-state", "Ошибка: Журнал занят или недоступен: "},
        {"an error that stood before the page opened",
         [&] {
             close_settings(*view);
             settle();
             set_tester_error(*journal, "диск полон");
             open_section("set-nav-test");
         },
         "test-state", "Ошибка: диск полон"},
        {"an error that stood before another control was pressed",
         [&] {
             close_settings(*view);
             settle();
             set_tester_error(*journal, "диск полон");
             open_section("set-nav-test");
             // A capture begun and given up answers nothing: the error stays by what it answers.
             click_on_page("test-stop-key");
             click_on_page("test-stop-key");
         },
         "test-state", "Ошибка: диск полон"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_section("set-nav-test");
        c.act();
        settle();
        // The error's text as the page draws it, wherever that is.
        const auto error_text = [&]() -> const tfw::Node* {
            std::function<const tfw::Node*(const tfw::Node*)> walk =
                [&](const tfw::Node* n) -> const tfw::Node* {
                if (!n) return nullptr;
                if (n->kind == tfw::Kind::Text && std::string_view(n->text).starts_with("Ошибка: ")) return n;
                for (const tfw::Node* k = n->first; k; k = k->next)
                    if (const tfw::Node* t = walk(k)) return t;
                return nullptr;
            };
            return walk(tt::find(*main->window, "set-tester-page"));
        };
        ASSERT_TRUE(wait_framed([&] {
            const tfw::Node* t = error_text();
            return t && std::string_view(t->text).starts_with(c.error);
        })) << drawn("set-tester-page");
        const QRectF error = error_text()->rect(), by = tt::bounds(*main->window, c.by);
        const QRectF view_box = tt::bounds(*main->window, "set-content") & QRectF(0, 0, 1280, 800);
        EXPECT_TRUE(view_box.contains(error))
            << "out of view: " << error.y() << " in " << view_box.y() << ".." << view_box.bottom();
        EXPECT_GE(error.top(), by.bottom());
        EXPECT_LE(error.top() - by.bottom(), 30) << "far from " << c.by;
        EXPECT_EQ(drawn("set-tester-page").find("Ошибка: "), drawn("set-tester-page").rfind("Ошибка: "))
            << "told once";
        clear_error();
    }
}

// The server editor closes the settings window: a key capture running there ends with it, or the
// program's global keys would stay let go of.
TEST_F(SettingsWindowTest, OpeningTheServerEditorEndsAKeyCapture) {
    start_diagnostics_journal(data_dir);
    ASSERT_FALSE(view->servers.servers.empty());
    const std::int64_t sid = view->servers.servers.front().id;
    struct Case {
        const char* nav;
        const char* button;
    };
    for (const Case& c : {Case{"set-nav-snd", "hk-set-0"}, Case{"set-nav-test", "test-stop-key"}}) {
        SCOPED_TRACE(c.button);
        open_section(c.nav);
        click_on_page(c.button);
        ASSERT_TRUE(key_capture_running());
        open_server_editor(*view, sid, 0);
        settle();
        EXPECT_FALSE(shown("settings"));
        EXPECT_FALSE(key_capture_running());
        close_server_editor(*view);
        settle();
    }
}

// The journal thread changes what the tester section shows without telling the view: the section
// is looked at each second and drawn again only when that changed.
TEST_F(SettingsWindowTest, TheTesterSectionIsDrawnAgainOnlyWhenTheJournalsStateChanged) {
    start_diagnostics_journal(data_dir);
    open_section("set-nav-test");
    // What the sign-in started has come back (the update check's answer draws) and its status
    // line has run out.
    ASSERT_TRUE(wait([&] { return view->updates.update_task && view->updates.update_task->done(); }));
    clock.advance(6s);
    settle();
    const std::uint64_t before = view->render_requests;
    clock.advance(3s);
    settle();
    EXPECT_EQ(view->render_requests, before) << "three seconds with nothing new";
    const auto journal = process_tester_state();
    ASSERT_TRUE(journal);
    set_tester_error(*journal, "диск полон");
    clock.advance(1s);
    settle();
    EXPECT_GT(view->render_requests, before);
    EXPECT_NE(drawn("set-tester-page").find("Ошибка: диск полон"), std::string::npos);
}

// A call's time on its channel's row asks for a frame each second; under the settings window,
// whose page covers the channel list, it asks for none, and the window closed shows the time of then.
TEST_F(SettingsWindowTest, ACallsTimeUnderTheSettingsWindowAsksForNoFrames) {
    using namespace vdrm_test::demo;
    ASSERT_TRUE(wait([&] { return view->updates.update_task && view->updates.update_task->done(); }));
    view->voice.voice_since[kChatter] = static_cast<std::int64_t>(now_unix_ms()) - 5000;
    view->notify();
    settle();
    const std::string row_time = voice_time_id(kChatter);
    ASSERT_TRUE(shown(row_time)) << "the channel's row shows no time";
    clock.advance(6s);
    settle();
    std::uint64_t before = view->render_requests;
    clock.advance(1s);
    settle();
    EXPECT_GT(view->render_requests, before) << "the time did not tick in the open";
    click("u-gear");
    ASSERT_TRUE(shown("settings"));
    // The own profile the window asks for, and the start's loads, land on the real clock: any of
    // them still on its way would draw within the three seconds below.
    ASSERT_TRUE(wait_framed([&] { return state().about_loaded && start_up_settled(); }));
    before = view->render_requests;
    clock.advance(3s);
    settle();
    EXPECT_EQ(view->render_requests, before) << "the time under the settings window asked for frames";
    tt::key(*main->window, Qt::Key_Escape);
    settle();
    ASSERT_FALSE(shown("settings"));
    EXPECT_EQ(text(row_time), voice_elapsed_label(*view, kChatter).value_or(""));
}

// The banner box shows the own banner, covering the box, once its picture has come.
TEST_F(SettingsWindowTest, TheBannerBoxShowsTheOwnBanner) {
    const std::string png = image_fixtures::png(1100, 160, QColor(0x20, 0xC0, 0x40));
    ASSERT_FALSE(png.empty());
    server.with_model([&](vdrm_test::Model& m) { m.files["banners/own.png"] = {png, "image/png"}; });
    click("u-gear");
    ASSERT_TRUE(wait_framed([&] { return state().about_input->value() == "о себе с сервера"; }));
    EXPECT_EQ(drawn("set-banner-box"), "Баннера нет — будет градиент по акценту");
    state().own_banner = "banners/own.png";
    view->notify();
    ASSERT_TRUE(wait_framed([&] { return shown("set-banner-img"); }));
    EXPECT_EQ(drawn("set-banner-box"), "");
    // The picture covers the box inside its border, cropped to the box's shape.
    const QRectF box = tt::bounds(*main->window, "set-banner-box");
    const tfw::Node* pic = tt::find(*main->window, "set-banner-img");
    ASSERT_TRUE(pic && pic->image);
    EXPECT_EQ(tt::bounds(*main->window, "set-banner-img"), box.adjusted(1, 1, -1, -1));
    EXPECT_EQ(pic->cs->fit, tfw::Fit::Cover);
    EXPECT_EQ(pic->image->pixelColor(pic->image->width() / 2, pic->image->height() / 2).rgb() & 0xFFFFFF,
              0x20C040u);
}

TEST_F(SettingsWindowTest, TheGearOpensAtTheSectionShownLastAndTheProfileEntriesAtTheProfile) {
    open_section("set-nav-market");
    click("set-close");
    click("u-gear");
    EXPECT_TRUE(shown("set-market-page"));
    click("set-close");
    open_profile_settings(*view);
    settle();
    EXPECT_TRUE(shown("set-profile-page"));
}

TEST_F(SettingsWindowTest, ActivitySwitchesWriteTheirPreferencesAndAStrayValueCountsAsOn) {
    view->prefs.prefs["activity"] = Json{{"share", "yes"}, {"games", false}};
    open_section("set-nav-activity");
    EXPECT_TRUE(switch_on("act-share")) << "a text counts as on";
    EXPECT_FALSE(switch_on("act-games"));
    EXPECT_TRUE(switch_on("act-music")) << "missing counts as on";
    click("act-games");
    EXPECT_EQ(view->prefs.prefs["activity"]["games"], true);
    EXPECT_TRUE(switch_on("act-games"));
    click("act-share");
    EXPECT_EQ(view->prefs.prefs["activity"]["share"], false);
    EXPECT_EQ(text("act-now"), "Сейчас ничего не обнаружено");
}

TEST_F(SettingsWindowTest, UpdateButtonFollowsTheCheckAndIsDeafWhileBusy) {
    click("u-gear");
    struct Case {
        UpdateStateKind kind;
        std::string label;
        bool busy, accent;
    };
    const Case cases[] = {
        {UpdateStateKind::Idle, "Проверить обновления", false, false},
        {UpdateStateKind::Checking, "Проверяю…", true, false},
        {UpdateStateKind::UpToDate, "Последняя версия ✓", false, false},
        {UpdateStateKind::Available, "Обновить до 0.3.0", false, true},
        {UpdateStateKind::Installing, "Скачиваю…", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        view->updates.update_state =
            UpdateState{c.kind, {"0.3.0", "http://127.0.0.1:9/p.zip", std::string(64, 'a')}};
        view->notify();
        settle();
        EXPECT_EQ(text("set-update"), c.label);
        EXPECT_FLOAT_EQ(style("set-update").opacity, c.busy ? 0.7f : 1.f);
        EXPECT_EQ(tfw::to_argb(style("set-update").color) == 0xFFFFFFFFu, c.accent);
    }
    // While a check runs, a click starts nothing.
    view->updates.update_state = UpdateState{UpdateStateKind::Checking, {}};
    view->notify();
    settle();
    const std::size_t before = server.requests().size();
    click("set-update");
    EXPECT_EQ(view->updates.update_state.kind, UpdateStateKind::Checking);
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(SettingsWindowTest, AvatarIsCutToTheCentreSquareScaledTo512AndAFileThatIsNoPictureIsRefused) {
    std::vector<vdrm_test::FormPart> parts;
    std::mutex parts_mu;
    server.add_route("POST", std::string(kApi) + "/account/avatar", [&](const vdrm_test::Request& req) {
        auto boundary = vdrm_test::multipart_boundary(req.content_type);
        auto got = boundary ? vdrm_test::parse_multipart(req.body, *boundary) : std::nullopt;
        {
            std::lock_guard lock(parts_mu);
            if (got) parts = *got;
        }
        // Kept as the server's own record, as the real server does: the profile update the client
        // sends next tells everyone, the own client too, of the picture the record holds.
        server.with_model([&](vdrm_test::Model& m) { m.accounts[req.tid].avatar = "new-avatar.png"; });
        return vdrm_test::Response::json({{"avatar", "new-avatar.png"}});
    });
    // A tall picture: its square starts 100 px from the top, where the picture turns red.
    QImage tall(300, 500, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    for (int y = 100; y < 400; ++y)
        for (int x = 0; x < 300; ++x) tall.setPixel(x, y, qRgb(255, 0, 0));
    const std::string picture = (data_dir / "tall.png").string();
    const std::string not_picture = (data_dir / "notes.png").string();
    ASSERT_TRUE(tall.save(QString::fromStdString(picture)));
    { std::ofstream(not_picture) << "just text"; }
    std::string next;
    std::vector<std::string> prompts;
    view->chat.pick_files = [&](const OpenFilesRequest& req, FilesPicked done) {
        prompts.push_back(req.accept_label);
        EXPECT_FALSE(req.multiple);
        done(next.empty() ? std::vector<std::string>{} : std::vector<std::string>{next});
    };
    click("u-gear");
    next.clear();
    click("set-avatar");
    EXPECT_EQ(status(), "") << "a cancelled dialog says nothing";

    next = not_picture;
    click("set-avatar");
    ASSERT_TRUE(wait([&] { return status() == "Аватар не сменился: Аватар — PNG, JPG или WebP"; }))
        << status();

    next = picture;
    click("set-avatar");
    ASSERT_TRUE(wait([&] { return status() == "Аватар обновлён"; })) << status();
    EXPECT_EQ(view->session.me.avatar, "new-avatar.png");
    EXPECT_EQ(prompts, (std::vector<std::string>{"Аватар", "Аватар", "Аватар"}));
    std::lock_guard lock(parts_mu);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "avatar");
    EXPECT_EQ(parts[0].filename, "avatar.png");
    QImage sent;
    ASSERT_TRUE(sent.loadFromData(QByteArray::fromStdString(parts[0].data), "PNG"));
    EXPECT_EQ(sent.size(), QSize(512, 512));
    EXPECT_EQ(QColor(sent.pixel(256, 5)).red(), 255) << "the blue ends above the square";
    EXPECT_EQ(QColor(sent.pixel(256, 506)).red(), 255);
}

// The test server's own avatar route: the picture sent becomes the own avatar, under a new name
// that the profile page then draws, and that the server gives to whoever asks for it.
TEST_F(SettingsWindowTest, AnAvatarUploadedToTheServerIsTheOneThePageDraws) {
    ASSERT_NO_FATAL_FAILURE(pick_one_coloured_picture("red.png", qRgb(255, 0, 0)));
    const std::string before = view->session.me.avatar;
    click("u-gear");
    click("set-avatar");
    ASSERT_TRUE(wait([&] { return status() == "Аватар обновлён"; })) << status();
    const std::string now = view->session.me.avatar;
    EXPECT_NE(now, before);
    std::string stored;
    server.with_model([&](vdrm_test::Model& m) { stored = m.accounts[view->session.me.tid].avatar; });
    EXPECT_EQ(stored, now);
    // The page's avatar (76 px inside its border) is the red picture, not the server's
    // one-coloured stand-in for a name it holds no picture of.
    const auto drawn_red = [&] {
        bool red = false;
        std::function<void(const tfw::Node*)> walk = [&](const tfw::Node* n) {
            if (n->kind == tfw::Kind::Image && n->image && !n->image->isNull() && n->w > 60 && n->w < 80) {
                const QColor c = n->image->pixelColor(n->image->width() / 2, n->image->height() / 2);
                red = red || (c.red() > 250 && c.green() < 5 && c.blue() < 5);
            }
            for (const tfw::Node* c = n->first; c; c = c->next) walk(c);
        };
        if (const tfw::Node* n = tt::find(*main->window, "settings")) walk(n);
        return red;
    };
    EXPECT_TRUE(wait(drawn_red)) << "the page does not draw the new avatar";
    EXPECT_FALSE(server.requests_to("/api/avatars/" + now).empty());
}

// The server keeps this device's avatar, then another own device sets its own before the upload's
// answer is out. The late answer leaves theirs, which the server's word after the upload's notice
// confirms; before, the answer showed this device's picture until that word came, or for good
// when the notice failed.
TEST_F(SettingsWindowTest, AnAvatarAnsweredAfterAnotherDevicesAvatarLeavesTheirs) {
    const std::string me = "100000000000000001";
    ASSERT_NO_FATAL_FAILURE(pick_one_coloured_picture("ours.png", qRgb(0, 0, 255)));
    server.inject_fault("POST", std::string(kApi) + "/account/avatar", {.hold_midway = "upload", .times = 1});
    server.inject_fault("PUT", std::string(kApi) + "/profile", {.hold = "notice", .times = 1});
    click("u-gear");
    click("set-avatar");
    std::string ours;
    ASSERT_TRUE(wait([&] {
        server.with_model([&](vdrm_test::Model& m) { ours = m.accounts[me].avatar; });
        return ours.ends_with(".png") && ours.starts_with(me);
    })) << "the upload was not stored";
    another_device_changes_profile([](vdrm_test::Account& a) { a.avatar = "their-avatar.png"; });
    ASSERT_TRUE(wait([&] { return view->session.me.avatar == "their-avatar.png"; }));
    server.release("upload");
    ASSERT_TRUE(wait([&] { return status() == "Аватар обновлён"; })) << status();
    ASSERT_TRUE(wait([&] { return !server.requests_to(std::string(kApi) + "/profile").empty(); }));
    EXPECT_EQ(view->session.me.avatar, "their-avatar.png") << "the late answer showed " << ours;
    server.release("notice");
    EXPECT_TRUE(wait([&] { return view->session.me.avatar == "their-avatar.png"; }))
        << "the server's word after the notice: " << view->session.me.avatar;
}

// A banner change of this device and one of another own device cross; the window, opened again
// meanwhile, loads the profile. Whichever came last on the server is the banner the page keeps:
// before, a late answer put this device's banner back over the other device's newer one.
TEST_F(SettingsWindowTest, ABannerAnsweredAfterTheWindowLoadedAnotherDevicesKeepsTheServers) {
    const std::string me = "100000000000000001";
    const std::string picture = (data_dir / "banner.png").string();
    {
        QImage ours(300, 100, QImage::Format_RGB32);
        ours.fill(qRgb(0, 128, 0));
        ASSERT_TRUE(ours.save(QString::fromStdString(picture)));
    }
    view->chat.pick_files = [&](const OpenFilesRequest&, FilesPicked done) {
        done(std::vector<std::string>{picture});
    };
    const auto banner_on_server = [&] {
        std::string b;
        server.with_model([&](vdrm_test::Model& m) { b = m.accounts[me].banner; });
        return b;
    };
    struct Case {
        const char* name;
        bool remove;       // the removal, else a new banner
        bool before_save;  // the other device and the opening come before the profile is written
    };
    const Case cases[] = {
        {"theirs set while ours is written", false, false},
        {"theirs set before ours is written", false, true},
        {"theirs set while our removal is written", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.with_model([&](vdrm_test::Model& m) { m.accounts[me].banner = "banners/old.png"; });
        const std::string gate = c.name;
        if (c.before_save)
            server.inject_fault("GET", std::string(kApi) + "/scan/file/", {.hold = gate, .times = 1});
        else
            server.inject_fault("PUT", std::string(kApi) + "/profile", {.hold_midway = gate, .times = 1});
        click("u-gear");
        ASSERT_TRUE(wait([&] { return state().about_loaded && state().own_banner == "banners/old.png"; }));
        click_on_page(c.remove ? "set-banner-clear" : "set-banner");
        const std::string path = c.before_save ? "/scan/file/" : "/profile";
        ASSERT_TRUE(wait([&] { return !server.requests_to(std::string(kApi) + path).empty(); }));
        if (!c.before_save) {
            ASSERT_TRUE(wait([&] { return banner_on_server() != "banners/old.png"; }));
        }
        server.with_model([&](vdrm_test::Model& m) { m.accounts[me].banner = "banners/theirs.png"; });
        tt::key(*main->window, Qt::Key_Escape);
        ASSERT_TRUE(wait([&] { return settings_state(*view) == nullptr; }));
        click("u-gear");
        ASSERT_TRUE(wait([&] { return state().about_loaded && state().own_banner == "banners/theirs.png"; }));
        server.release(gate);
        const char* done = c.remove ? "Баннер убран" : "Баннер обновлён";
        ASSERT_TRUE(wait([&] { return status() == done; })) << status();
        EXPECT_TRUE(wait([&] { return state().own_banner == banner_on_server(); }))
            << "the page shows " << state().own_banner << ", the server keeps " << banner_on_server();
        tt::key(*main->window, Qt::Key_Escape);
        ASSERT_TRUE(wait([&] { return settings_state(*view) == nullptr; }));
        server.clear_faults();
        server.clear_requests();
        view->status.status_text.reset();
    }
}

// A photo too big to hold whole (6000 x 6000, 144 MB of pixels) is decoded at the size it is sent
// at: it becomes the avatar and the banner.
TEST_F(SettingsWindowTest, ABigPhotoBecomesTheAvatarAndTheBanner) {
    std::map<std::string, std::string> uploaded;  // part name -> bytes
    std::mutex parts_mu;
    auto keep = [&](const vdrm_test::Request& req) {
        auto boundary = vdrm_test::multipart_boundary(req.content_type);
        auto got = boundary ? vdrm_test::parse_multipart(req.body, *boundary) : std::nullopt;
        std::lock_guard lock(parts_mu);
        if (got)
            for (const auto& part : *got) uploaded[part.name] = part.data;
    };
    server.add_route("POST", std::string(kApi) + "/account/avatar", [&](const vdrm_test::Request& req) {
        keep(req);
        return vdrm_test::Response::json({{"avatar", "big-avatar.png"}});
    });
    server.add_route("POST", std::string(kApi) + "/upload", [&](const vdrm_test::Request& req) {
        keep(req);
        return vdrm_test::Response::json({{"files", Json::array({{{"file", "big-banner.png"}}})}});
    });
    const std::string photo = (data_dir / "photo.jpg").string();
    {
        QImage big(6000, 6000, QImage::Format_RGB888);
        big.fill(QColor(30, 120, 200));
        ASSERT_TRUE(big.save(QString::fromStdString(photo), "JPEG", 80));
    }
    view->chat.pick_files = [&](const OpenFilesRequest&, FilesPicked done) {
        done(std::vector<std::string>{photo});
    };
    click("u-gear");
    click("set-avatar");
    ASSERT_TRUE(wait([&] { return status() == "Аватар обновлён"; })) << status();
    click_on_page("set-banner");
    ASSERT_TRUE(wait([&] {
        return state().own_banner == "big-banner.png" || status().starts_with("Не сохранено");
    })) << status();
    EXPECT_EQ(state().own_banner, "big-banner.png") << status();
    std::lock_guard lock(parts_mu);
    for (const auto& [part, size] : {std::pair{"avatar", QSize(512, 512)}, {"file", QSize(1200, 1200)}}) {
        QImage sent;
        ASSERT_TRUE(sent.loadFromData(QByteArray::fromStdString(uploaded[part]), "PNG")) << part;
        EXPECT_EQ(sent.size(), size) << part;
        EXPECT_NEAR(QColor(sent.pixel(sent.width() / 2, sent.height() / 2)).blue(), 200, 8) << part;
    }
}

// The profile's name field being typed in, scrolled out of view by the wheel and back: the keys
// are its own again, and what is typed next lands in it.
TEST_F(SettingsFixture, ANameFieldScrolledAwayAndBackTakesTheNextKeys) {
    open_signed_in(environment(), false);
    main->window->widget()->resize(940, 560);  // the smallest window: the page scrolls furthest
    settle();
    click("u-gear");
    ASSERT_TRUE(
        wait_framed([&] { return state().display_name_input && state().display_name_input->placed(); }));
    tfw::TextInput& name = *state().display_name_input;
    name.focus();
    name.set_value("Демо");
    settle();
    ASSERT_TRUE(name.has_focus());
    for (int i = 0; i < 40 && name.placed(); ++i) {
        tt::wheel(*main->window, "set-content", -120);
        settle();
    }
    ASSERT_FALSE(name.placed()) << "the page is too short to scroll the field away";
    for (int i = 0; i < 40 && !name.placed(); ++i) {
        tt::wheel(*main->window, "set-content", 120);
        settle();
    }
    ASSERT_TRUE(name.placed());
    EXPECT_TRUE(name.has_focus());
    tt::type_focused(*main->window, "!");
    settle();
    EXPECT_EQ(name.value(), "Демо!");
}

// In the smallest window the navigation column is taller than the window: it scrolls, so that the
// update button at its foot can be reached; in the usual window it stands at the bottom unscrolled.
TEST_F(SettingsWindowTest, TheNavigationScrollsToItsFootInTheSmallestWindow) {
    click("u-gear");
    ASSERT_TRUE(shown("set-update"));
    // At the frame's foot: its 20 px and the foot's 2 px of padding below it.
    EXPECT_NEAR(tt::bounds(*main->window, "set-update").bottom(), 800 - 22, 0.5);
    EXPECT_EQ(tt::find(*main->window, "set-frame")->max_scroll_y, 0.f);
    main->window->widget()->resize(940, 560);
    settle();
    for (int i = 0; i < 20 && tt::bounds(*main->window, "set-update").bottom() > 560; ++i) {
        tt::wheel(*main->window, "set-frame", -120);
        settle();
    }
    EXPECT_LE(tt::bounds(*main->window, "set-update").bottom(), 560)
        << "the update button stays out of reach";
    click("set-nav-test");
    EXPECT_EQ(settings_section(*view), SettingsSection::Tester) << "a scrolled entry takes its click";
}

// Caption and version stay inside the footer's column, at every size and in either face width:
// beside each other where they fit, the version under its caption where they do not (beside the
// bar of the frame that scrolls in the smallest window).
TEST_F(SettingsWindowTest, TheVersionStaysInsideTheFootersColumn) {
    click("u-gear");
    ASSERT_TRUE(shown("set-version"));
    struct Size {
        int w, h;
        bool scrolls;
    } const sizes[] = {{1280, 800, false}, {940, 560, true}, {1280, 800, false}};
    for (const Size& sz : sizes) {
        SCOPED_TRACE(sz.w);
        main->window->widget()->resize(sz.w, sz.h);
        main->window->run_frame();
        settle();
        const tfw::Node* frame = tt::find(*main->window, "set-frame");
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->max_scroll_y > 0, sz.scrolls);
        const QRectF version = tt::bounds(*main->window, "set-version"),
                     caption = tt::bounds(*main->window, "set-version-caption"),
                     update = tt::bounds(*main->window, "set-update");
        // The footer's column ends where its update button, which spans it, does.
        EXPECT_LE(version.right(), update.right() + 0.5);
        EXPECT_LE(caption.right(), update.right() + 0.5);
        EXPECT_GE(caption.left(), update.left() - 0.5);
        const double free_to = frame->x + frame->w - 1 - (sz.scrolls ? tfw::kScrollBarStrip : 0);
        EXPECT_LE(update.right(), free_to) << "the column keeps clear of the bar";
        for (std::uint8_t i = 0; i < kSettingsSections; ++i) {
            const std::string_view id = ui::settings_nav_entry(SettingsSection(i)).id;
            EXPECT_LE(tt::bounds(*main->window, id).right(), free_to) << id;
        }
        const bool beside = caption.right() + 6 + version.width() <= update.right() + 0.5;
        if (beside)
            EXPECT_NEAR(version.center().y(), caption.center().y(), 1) << "on its caption's line";
        else
            EXPECT_GE(version.top(), caption.bottom()) << "under its caption";
    }
}

// The gear reached by Tab opens the settings window with Enter; the next Enter or Space lands in
// the window, not on the gear under it, which would shut the window again.
TEST_F(SettingsWindowTest, EnterOnTheGearOpensTheWindowAndTheNextKeysLeaveTheGearUnderIt) {
    for (Qt::Key k : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(k == Qt::Key_Space ? "space" : "enter");
        // Every button of the window before it is a stop too.
        for (int i = 0; i < 100; ++i) {
            const tfw::Node* at = main->window->find_key(main->window->focused_key());
            if (at && at->id == "u-gear") break;
            tt::key(*main->window, Qt::Key_Tab);
            settle();
        }
        const tfw::Node* at = main->window->find_key(main->window->focused_key());
        ASSERT_TRUE(at && at->id == "u-gear") << "Tab never reached the gear";
        tt::key(*main->window, k);
        settle();
        ASSERT_TRUE(shown("settings"));
        tt::key(*main->window, k);
        settle();
        EXPECT_TRUE(shown("settings")) << "the key pressed the gear under the window";
        tt::key(*main->window, Qt::Key_Escape);
        settle();
        ASSERT_FALSE(shown("settings"));
    }
}

// The saved device choices are read again at each opening: a read that brings what is shown asks
// for no second frame of the whole window, one that brings another device still shows it.
TEST_F(SettingsWindowTest, TheDeviceChoicesReadAtOpeningDrawAgainOnlyWhenTheyChangedWhatIsShown) {
    const auto pending_tasks = [&] {
        return std::count_if(view->session.side_tasks.begin(), view->session.side_tasks.end(),
                             [](const UiTask& t) { return !t.done(); });
    };
    // Only the own profile, held, is left once the choices have been read.
    const auto open_sound_with_profile_held = [&](const char* gate) {
        server.inject_fault("GET", std::string(kApi) + "/users/100000000000000001/profile",
                            {.hold = gate, .times = 1});
        const std::uint64_t before = view->render_requests;
        open_settings(*view, SettingsSection::Sound);
        settle();
        EXPECT_TRUE(wait_framed([&] { return pending_tasks() == 1; }));
        return view->render_requests - before;
    };
    // The sign-in's own replies may still be on their way: landing within an opening, they would
    // count as its frames.
    ASSERT_TRUE(wait_framed([&] { return side_tasks_done() && clock.expected_posts() == 0; }));
    // No choice saved yet: the first opening reads the default devices it shows already.
    EXPECT_EQ(open_sound_with_profile_held("none"), 1u);
    server.release("none");
    ASSERT_TRUE(wait_framed([&] { return side_tasks_done(); }));
    close_settings(*view);
    settle();
    ASSERT_TRUE(write_device_choice(data_dir / kInputChoiceFile, {"endpoint:desk", "Настольный микрофон"}));
    // The next opening finds another microphone than the default one shown before (its frame
    // comes with the opening's own when the read is back within the same turn).
    EXPECT_LE(open_sound_with_profile_held("first"), 2u);
    EXPECT_NE(drawn("set-sound-page").find("Настольный микрофон"), std::string::npos);
    server.release("first");
    ASSERT_TRUE(wait_framed([&] { return side_tasks_done(); }));
    close_settings(*view);
    settle();
    // The next one reads the same: the opening's own frame only.
    EXPECT_EQ(open_sound_with_profile_held("again"), 1u);
    EXPECT_NE(drawn("set-sound-page").find("Настольный микрофон"), std::string::npos);
    // The held reply still lands after that frame and shows.
    server.release("again");
    ASSERT_TRUE(wait_framed([&] { return state().about_input->value() == "о себе с сервера"; }));
}

}  // namespace
}  // namespace tamvex::testing

namespace tamvex::testing {
namespace {

// With the settings window's looks prepared, as the program prepares them once its main window
// has been still a moment, no section's first opening loads a font; the preparing builds no frame.
TEST_F(SettingsWindowTest, TheLooksPreparedAheadLeaveEverySectionsFirstOpeningNoFontToLoad) {
    ASSERT_TRUE(shown("u-gear"));
    std::vector<tfw::TextLook> looks = ui::settings_text_looks();
    const std::size_t count = looks.size();
    const std::uint64_t built = main->window->frames_built();
    tfw::prepare_text_looks_in_turns(std::move(looks));
    for (std::size_t i = 0; i < count + 2; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(testing_fonts::font_matches_seen()) << "fontconfig's matches are not seen";
    EXPECT_EQ(main->window->frames_built(), built);

    const int prepared = testing_fonts::font_matches();
    click("u-gear");
    ASSERT_TRUE(shown("settings"));
    for (std::uint8_t i = 0; i < kSettingsSections; ++i) {
        const std::string_view nav = ui::settings_nav_entry(SettingsSection(i)).id;
        SCOPED_TRACE(nav);
        const int at = testing_fonts::font_matches();
        click(nav);
        EXPECT_EQ(settings_section(*view), SettingsSection(i));
        EXPECT_EQ(testing_fonts::font_matches(), at);
    }
    EXPECT_EQ(testing_fonts::font_matches(), prepared);
}

}  // namespace
}  // namespace tamvex::testing

namespace tamvex::testing {
namespace {

// With the dialogs' looks prepared as the program prepares them, the first openings of the server
// editor, its members tab and the dialogs and panels the main window opens ask fontconfig nothing.
TEST_F(SettingsWindowTest, TheDialogsLooksPreparedAheadLeaveTheirFirstOpeningsNoFontToLoad) {
    ASSERT_TRUE(shown("u-gear"));
    ASSERT_FALSE(view->servers.servers.empty());
    const Server& server = view->servers.servers.front();
    const std::int64_t sid = server.id;
    ASSERT_FALSE(server.channels.empty());
    const std::int64_t channel = server.channels.front().id;
    // The pins panel heads the open channel.
    open_channel(*view, channel);
    settle();
    for (const auto& looks : {ui::settings_text_looks(), ui::dialog_text_looks()})
        for (const tfw::TextLook& look : looks) tfw::prepare_text_look(look);
    ASSERT_TRUE(testing_fonts::font_matches_seen()) << "fontconfig's matches are not seen";

    Message pinned;
    pinned.id = 9001;
    pinned.channel_id = channel;
    pinned.author = view->session.me.tid;
    pinned.content = "закреплённое сообщение";
    struct Opening {
        const char* name;
        const char* shows;
        std::function<void()> open, close;
    };
    const Opening openings[] = {
        {"editor", "ed-nav", [&] { open_server_editor(*view, sid, 0); }, [] {}},
        {"members tab", "emrow-0", [&] { switch_editor_tab(*view, 2), view->notify(); },
         [&] { close_server_editor(*view); }},
        {"invite", "inv-link", [&] { open_invite_dialog(*view, sid); }, [&] { drop_dialog(*view); }},
        {"create channel", "dlg", [&] { open_create_channel_dialog(*view, sid, "text", std::nullopt); },
         [&] { drop_dialog(*view); }},
        // Counted once the loaded profile shows the user's join date in this server.
        {"profile card", "uprof-joined",
         [&] { open_profile_card(*view, view->session.me, 600, 120, 232, 42); },
         [&] { close_profile_card(*view); }},
        {"forward", "fwd-list", [&] { open_forward_dialog(*view, channel, {pinned.id}); },
         [&] { close_layer<ForwardDialog>(view->layers), view->notify(); }},
        {"pins", "pins-list",
         [&] {
             open_layer(view->layers, PinsPanel{channel, {pinned}, std::nullopt, false}), view->notify();
         },
         [&] { close_layer<PinsPanel>(view->layers), view->notify(); }},
    };
    for (const Opening& o : openings) {
        SCOPED_TRACE(o.name);
        const int at = testing_fonts::font_matches();
        o.open();
        ASSERT_TRUE(wait_framed([&] { return shown(o.shows); }));
        EXPECT_EQ(testing_fonts::font_matches(), at);
        o.close();
        settle();
    }
}

}  // namespace
}  // namespace tamvex::testing
