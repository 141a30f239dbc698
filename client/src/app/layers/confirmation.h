#pragma once

// The confirmation every feature opens (open_confirmation in layers/commands.h): its state.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tamvex {

struct AppView;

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
    // Whether what `action` is for (the server, channel, member, role or friend) is still there:
    // once it is gone the confirmation closes, as its action could only be refused. None: always.
    std::function<bool(const AppView&)> target_there;
};

}  // namespace tamvex
