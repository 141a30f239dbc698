#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamvex {

// Which body the main window shows: no session, a session whose state is awaited, the client.
enum class ClientPhase : std::uint8_t { Login = 0, Loading = 1, Main = 2 };

// The device-code login as the sign-in card shows it.
struct LoginState {
    std::optional<std::string> code;
    std::optional<std::string> approve_url;
    std::optional<std::string> error;
    bool in_progress = false;
};

}  // namespace tamvex
