#include "voice_hotkeys/voice_hotkeys.h"

#include "diagnostics/diagnostics.h"
#include "platform/global_hotkeys/hotkey_names.h"
#include "platform/global_hotkeys/key_capture.h"
#include "platform/global_hotkeys/own_keys.h"
#include "platform/global_hotkeys/x11_hotkey_grabber.h"
#include "prefs/keys.h"

#include <pthread.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tamvex {

namespace {

enum : int { kMuteId = 1, kDeafenId = 2, kPttId = 3 };

std::once_flag g_started;
std::mutex g_cell_mutex;
std::shared_ptr<VoiceHotkeyChannel> g_cell;

using Action = SessionEvent::HotkeyAction;

}  // namespace

void VoiceHotkeyChannel::send(VoiceHotkeyConfig config) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        queue_.push_back(std::move(config));
    }
    ready_.notify_one();
}

void VoiceHotkeyChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::optional<VoiceHotkeyConfig> VoiceHotkeyChannel::receive(std::chrono::milliseconds wait, bool& closed) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return closed_ || !queue_.empty(); });
    closed = closed_ && queue_.empty();
    if (queue_.empty()) return std::nullopt;
    auto c = std::move(queue_.front());
    queue_.pop_front();
    return c;
}

void run_global_hotkeys(std::shared_ptr<VoiceHotkeyChannel> channel, SessionEventSender events) {
    X11HotkeyGrabber grabber;
    VoiceHotkeyConfig applied;
    bool handling = false;
    bool ptt_held = false;
    // The keys are let go of while a key capture runs, so that the capture gets the key pressed.
    bool let_go = false;
    // By id: the key is grabbed; the running share has it as its stop key, to be taken after.
    bool taken[4] = {};
    bool waiting[4] = {};
    // Texts said at the last change: a refusal is said once, not again at each later change.
    std::vector<std::string> said;
    std::vector<std::string> said_now;
    const std::pair<int, const std::optional<Hotkey>*> keys[] = {
        {kMuteId, &applied.mute}, {kDeafenId, &applied.deafen}, {kPttId, &applied.ptt}};
    const auto say = [&](std::string text) {
        said_now.push_back(text);
        if (std::find(said.begin(), said.end(), text) == said.end())
            events.send(SessionEvent::HotkeyRefused{std::move(text)});
    };
    // Grabs the set's keys not yet grabbed; whether every key of the set not waiting is grabbed.
    const auto take_keys = [&] {
        bool all = true;
        for (auto [id, key] : keys) {
            if (!*key || waiting[id] || taken[id]) continue;
            if (auto err = grabber.grab(id, **key)) {
                all = false;
                // Named as the settings show it: Ctrl+ESCAPE taken elsewhere is not ESCAPE.
                const std::string named = format_hotkey(**key);
                // BadAccess (10): another program grabbed the key first.
                say(*err == "ошибка X11 10" ? "Клавиша " + named + " занята другой программой"
                                            : "Клавиша " + named + " не назначена: " + *err);
            } else {
                taken[id] = true;
            }
        }
        // An inert set acts on no press: the keys it did take would only be lost to the typing.
        if (!all)
            for (auto [id, key] : keys)
                if (taken[id]) {
                    grabber.ungrab(id);
                    taken[id] = false;
                }
        return all;
    };
    for (;;) {
        std::vector<Action> actions;
        bool closed = false;
        // With no key grabbed there is no press to notice: the turn waits for the next set alone.
        const bool grabbed = applied.mute || applied.deafen || applied.ptt;
        auto next = channel->receive(grabbed ? std::chrono::milliseconds(30) : std::chrono::hours(1), closed);
        const bool capture = key_capture_running();
        if (next && *next != applied) {
            // A talk held across a change that keeps its key goes on: taken again, the key would
            // read as up until its next press, and the talk would end under the user's finger.
            const bool keep_ptt =
                ptt_held && applied.ptt && next->ptt && *applied.ptt == *next->ptt && grabber.is_down(kPttId);
            for (int id : {kMuteId, kDeafenId, kPttId})
                if (!(keep_ptt && id == kPttId)) {
                    grabber.ungrab(id);
                    taken[id] = false;
                }
            applied = std::move(*next);
            // The lag marker lets go of a key of the set before the set takes it: else whichever
            // thread came first would hold it, and the set would go inert.
            std::vector<Hotkey> held;
            for (const auto* key : {&applied.mute, &applied.deafen, &applied.ptt})
                if (*key) held.push_back(**key);
            yield_marker_to_voice_hotkeys(std::move(held), std::chrono::seconds(1));
            // A running share keeps its stop key to its end; the key is the set's from then on.
            release_own_keys(KeyHolder::VoiceHotkeys);
            said_now.clear();
            for (auto [id, key] : keys) {
                waiting[id] = *key && claim_own_key(KeyHolder::VoiceHotkeys, **key).has_value();
                if (waiting[id])
                    say("Клавиша " + format_hotkey(**key) +
                        " сейчас — аварийная остановка демонстрации; горячей клавишей голоса она станет, когда "
                        "показ закончится");
            }
            // A key another program holds leaves the whole set inert until the user changes it.
            handling = let_go || capture || take_keys();
            said = std::move(said_now);
            // An inert set watches no key: a talk held across the change would never end.
            if (ptt_held && (!handling || !applied.ptt)) {
                ptt_held = false;
                actions.push_back(Action::PushToTalkUp);
            }
        } else if (closed) {
            break;
        }
        if (capture && !let_go) {
            let_go = true;
            // A key of the set pressed as the capture began is the capture's.
            grabber.ungrab_all_passing_on();
            for (int id : {kMuteId, kDeafenId, kPttId}) taken[id] = false;
            // Let go of, the key's release is not seen.
            if (ptt_held) {
                ptt_held = false;
                actions.push_back(Action::PushToTalkUp);
            }
        } else if (!capture && let_go) {
            let_go = false;
            said_now = said;
            handling = take_keys();
            said = std::move(said_now);
        }
        // A key the share had is taken once the share has let go of it.
        for (auto [id, key] : keys) {
            if (!waiting[id] || claim_own_key(KeyHolder::VoiceHotkeys, **key)) continue;
            waiting[id] = false;
            if (let_go) continue;
            said_now = said;
            handling = take_keys() && handling;
            said = std::move(said_now);
        }
        // Finished with: applied, and the keys let go of or taken as the capture and the share say.
        if (next) channel->handled.fetch_add(1);
        if (key_capture_running() && !let_go) {
            // A capture begun during this turn: a press that came meanwhile is left for the next
            // turn to hand over.
        } else if (handling && !let_go) {
            for (int id : grabber.take_pressed()) {
                if (id == kMuteId) actions.push_back(Action::ToggleMute);
                if (id == kDeafenId) actions.push_back(Action::ToggleDeafen);
                if (id == kPttId && !ptt_held) {
                    ptt_held = true;
                    actions.push_back(Action::PushToTalkDown);
                }
            }
            // Only the main key counts: letting go of a modifier alone keeps talking.
            if (ptt_held && (!applied.ptt || !grabber.is_down(kPttId))) {
                ptt_held = false;
                actions.push_back(Action::PushToTalkUp);
            }
        } else {
            grabber.take_pressed();  // presses of an inert set are not kept for later
        }
        for (Action a : actions) events.send(SessionEvent::Hotkey{a});
    }
    release_own_keys(KeyHolder::VoiceHotkeys);
}

void start_global_hotkeys(SessionEventSender events) {
    std::call_once(g_started, [&] {
        auto channel = std::make_shared<VoiceHotkeyChannel>();
        {
            std::lock_guard lock(g_cell_mutex);
            g_cell = channel;
        }
        try {
            std::thread([channel, events = std::move(events)]() mutable {
                pthread_setname_np(pthread_self(), "voice-hotkeys");
                run_global_hotkeys(std::move(channel), std::move(events));
            }).detach();
        } catch (const std::system_error&) {
            // Without the thread the hotkeys stay inert; the client works without them.
        }
    });
}

bool send_voice_hotkeys(const VoiceHotkeyConfig& config) {
    std::shared_ptr<VoiceHotkeyChannel> c;
    {
        std::lock_guard lock(g_cell_mutex);
        c = g_cell;
    }
    if (!c) return false;
    c->send(config);
    return true;
}

uint64_t voice_hotkeys_handled() {
    std::lock_guard lock(g_cell_mutex);
    return g_cell ? g_cell->handled.load() : 0;
}

void release_global_hotkeys(std::chrono::milliseconds wait) {
    // The thread outlives the program's end: a push-to-talk key held then would keep its repeats
    // off, a setting of the X server, for the rest of the desktop session. An empty set puts them
    // back.
    const uint64_t before = voice_hotkeys_handled();
    if (!send_voice_hotkeys({})) return;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (voice_hotkeys_handled() == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::optional<Hotkey> read_pref_hotkey(const nlohmann::ordered_json& prefs, std::string_view action) {
    const nlohmann::ordered_json* stored = read(prefs, pref::kHotkey, action);
    if (!stored) return std::nullopt;
    auto h = hotkey_from_json(*stored);
    if (!h) return std::nullopt;
    return *h;
}

void reload_global_hotkeys(const nlohmann::ordered_json& prefs) {
    send_voice_hotkeys(
        {read_pref_hotkey(prefs, "mute"), read_pref_hotkey(prefs, "deafen"), read_pref_hotkey(prefs, "ptt")});
}

}  // namespace tamvex
