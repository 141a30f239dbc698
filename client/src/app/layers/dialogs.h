#pragma once

// The modals of the layer stack every feature opens: their states.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tamvex {

struct AppView;

struct SettingsState;

// The settings window, open at a section index, with its inputs and page state (null when a
// test opens the bare window).
struct SettingsWindow {
    std::uint8_t section = 0;
    std::shared_ptr<SettingsState> state;
};

// The confirmation: the texts it shows and what its button runs: the messages it deletes, or
// `action` when another command asked for it (leaving a server, deleting a channel: run once,
// released unrun when dropped).
struct DeleteConfirmation {
    std::string title;
    std::string text;
    std::string button;
    std::int64_t channel_id = 0;
    std::vector<std::int64_t> ids;
    std::function<void(AppView&)> action;
};

// One picture shown large over the window; `url` is the full address (it may carry the token).
struct Lightbox {
    std::string url;
};

}  // namespace tamvex
