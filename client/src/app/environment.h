#pragma once

// What the view is built with: the window's hooks, the connection's and server access's options,
// the update's install place and the voice engine's start.

#include "connection/connection_options.h"
#include "net/api_client.h"
#include "sfx/player.h"
#include "update/installer.h"
#include "voice/voice_engine_options.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tamvex {

// What the view needs of the world around it. Production fills it from Qt; tests give a recording
// URL opener and the test server's trust. Time and task wake-ups come from the UI scheduler.
struct AppEnvironment {
    // Opens an address in the default browser.
    std::function<void(const std::string&)> open_url;
    // Opens a local file the client wrote (a downloaded picture) or a folder of its own with the
    // desktop's program for it; false when no program took it.
    std::function<bool(const std::filesystem::path&)> open_file;
    // Asks the window for one frame; called at most once per event-loop turn by `notify`.
    std::function<void()> request_frame;
    // Asks the window to run its frame's looks again (the view's notify_looks); absent: a frame.
    std::function<void()> request_looks;
    // Whether some of the window's element of this id shows in its last frame (not clipped away,
    // not under an opaque layer); absent: every element counts as shown.
    std::function<bool(std::string_view)> shows;
    // The 2 s process sample (off in tests that count frames).
    bool sample_cpu = true;
    // How the WebSocket connection of a session is made (timings, extra CA, thread spawner).
    ConnectionOptions connection_options;
    ApiClientOptions api_options;
    // Plays one sound-effect request; empty: the view's own player thread. Tests capture them here.
    std::function<void(const SfxRequest&)> play_sound;
    // Where the view's player thread starts its voices; null: the audio layer's default output.
    std::shared_ptr<SfxBackend> sfx_backend;
    // What the player thread reads the age of a request from (one that waited too long is dropped);
    // empty: the steady clock. Tests on a busy machine stop it, as their thread may be held longer.
    std::function<SfxThread::Clock::time_point()> sfx_clock;
    // Whether the main window is the active one; absent counts as active.
    std::function<bool()> window_active;
    // Flashes the main window's taskbar button until the window comes to the front.
    std::function<void()> flash_taskbar;
    // Where an update installs; tests point it at temporary folders.
    InstallContext install_context;
    // The orderly end of the client once an update's script is running; absent: the Qt event loop's quit.
    std::function<void()> quit;
    // How the voice engine is started: its sound back end (the process's when empty) and where the
    // noise suppressor comes from. Tests give a loopback or null back end.
    VoiceEngineOptions voice_engine;
    // The client's own file, beside which the capture helper is looked up; empty: this process's.
    std::filesystem::path own_executable;
    // Starts the process's voice hotkeys thread with this view's events (tests that press no key
    // leave it off: it is started once per process).
    bool global_hotkeys = true;
};

}  // namespace tamvex
