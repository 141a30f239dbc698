#pragma once

// The main window signed in over the demo's saved session against the local test server, with what
// the settings window's and the server editor's tests read: texts, the status line, the requests
// the server took, and a click that scrolls its target into the page first.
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

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex::testing {

namespace tt = tfw::testing;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class SettingsFixture : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(save_demo_session());
    }
    // Shown (not hidden) when a test needs the keyboard focus.
    void open_signed_in(AppEnvironment env, bool hidden = true) {
        open_main_window_with(std::move(env), hidden);
        ASSERT_TRUE(wait([&] { return signed_in() && shown("u-gear"); }));
    }
    void open_signed_in() { open_signed_in(environment()); }
    // The settings window at the section of this navigation row.
    void open_section(std::string_view nav) {
        if (!shown("settings")) click("u-gear");
        click(nav);
    }

    std::string text(std::string_view id) { return tt::text_of(*main->window, id); }
    // Every text drawn inside the element, in order (spaced capitals are drawn one cell a letter).
    std::string drawn(std::string_view id) {
        std::string out;
        std::function<void(const tfw::Node*)> walk = [&](const tfw::Node* n) {
            out += n->text;
            for (const tfw::Node* c = n->first; c; c = c->next) walk(c);
        };
        if (const tfw::Node* n = tt::find(*main->window, id)) walk(n);
        return out;
    }
    std::string status() const { return view->status.status_text.value_or(""); }
    SettingsState& state() { return *settings_state(*view); }

    // Scrolls the page until the element stands inside the window, then clicks it.
    // The status toast at the window's bottom would take the click: it is let go first.
    void click_on_page(std::string_view id) {
        into_view_on_page(id);
        click(id);
    }
    void into_view_on_page(std::string_view id) {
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
    }

    // The requests the server took at exactly this path below the API's base (of this method).
    std::vector<vdrm_test::LoggedRequest> sent(std::string_view method, std::string_view path) {
        std::vector<vdrm_test::LoggedRequest> out;
        const std::string full = std::string(kApi) + std::string(path);
        for (auto& r : server.requests_to(full))
            if (r.path == full && (method.empty() || r.method == method)) out.push_back(r);
        return out;
    }
    std::vector<vdrm_test::LoggedRequest> sent(std::string_view path) { return sent({}, path); }

    ScopedTheme theme_back;
};

// The sound, notification and media pages: a chip's look and the preferences as the server sent them.
class SoundPagesTest : public SettingsFixture {
  protected:
    const Json* pref(const PrefPath& path) { return pref_lookup(view->prefs.prefs, path); }
    bool selected(std::string_view chip) {
        return tfw::to_argb(tt::style(*main->window, chip).border_color) == tfw::to_argb(palette().accent);
    }
    // Writes the document as the server would have sent it and redraws.
    void set_prefs(const Json& doc) {
        view->prefs.prefs = doc;
        view->notify();
        settle();
    }
};

}  // namespace tamvex::testing
