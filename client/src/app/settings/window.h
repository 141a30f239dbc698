#pragma once

// The settings window's layer: its state while it is open.

#include <cstdint>
#include <memory>

namespace tamvex {

struct SettingsState;

// The settings window, open at a section index, with its inputs and page state (null when a
// test opens the bare window).
struct SettingsWindow {
    std::uint8_t section = 0;
    std::shared_ptr<SettingsState> state;
};

}  // namespace tamvex
