#pragma once

// The main window against the local test server, signed in, with the settings pages' helpers:
// a click scrolls its target into view first, `selected` reads a chip's look.
#include "client/ui/kit_theme_scope.h"
#include "client/ui/main_window_fixture.h"

#include "app/prefs/state.h"
#include "app/settings/commands.h"
#include "app/settings/sound.h"
#include "app/sfx/commands.h"
#include "app/sfx/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "app/voice/state.h"
#include "prefs/prefs.h"
#include "theme/palette.h"


namespace tamvex::testing {

namespace tt = tfw::testing;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class SoundPagesTest : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(save_demo_session());
    }
    // Shown (not hidden) when a test needs the keyboard focus.
    void open(AppEnvironment env, bool hidden = true) {
        open_main_window_with(std::move(env), hidden);
        ASSERT_TRUE(wait([&] { return signed_in() && shown("u-gear"); }));
    }
    void open() { open(environment()); }
    std::string text(std::string_view id) { return tt::text_of(*main->window, id); }
    std::string status() { return view->status.status_text.value_or(""); }
    SettingsState& state() { return *settings_state(*view); }
    const Json* pref(const PrefPath& path) { return pref_lookup(view->prefs.prefs, path); }
    // Scrolls the page until the element stands inside the window, then clicks it.
    // The status toast at the window's bottom would take the click: it is let go first.
    void click_on_page(std::string_view id) {
        view->status.status_text.reset();
        view->notify();
        settle();
        for (int i = 0; i < 60 && tt::bounds(*main->window, id).bottom() > 790; ++i) {
            tt::wheel(*main->window, "set-content", -120);
            settle();
        }
        for (int i = 0; i < 60 && tt::bounds(*main->window, id).top() < 40; ++i) {
            tt::wheel(*main->window, "set-content", 120);
            settle();
        }
        click(id);
    }
    void open_section(std::string_view nav) {
        if (!shown("settings")) click("u-gear");
        click(nav);
    }
    bool selected(std::string_view chip) {
        return tfw::to_argb(tt::style(*main->window, chip).border_color) == tfw::to_argb(palette().accent);
    }
    // Writes the document as the server would have sent it and redraws.
    void set_prefs(const Json& doc) {
        view->prefs.prefs = doc;
        view->notify();
        settle();
    }
    ScopedTheme theme_back;
};


}  // namespace tamvex::testing
