#pragma once

#include "net/api_client.h"
#include "net/session_file.h"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace tamvex {

struct DeviceLoginStart {
    std::string code;
    std::string approve_url;  // base + "/vendrimoor/approve.html?code=" + code
};

struct DeviceLoginError {
    std::string text;  // shown as it is
};

inline constexpr const char* kLoginUnreachableText = "Сервер недоступен, не удалось начать вход";
inline constexpr const char* kLoginGarbageText = "Сервер вернул мусор вместо кода";

// The outcome of one poll.
class DevicePoll {
  public:
    static DevicePoll pending() { return DevicePoll(Pending{}); }
    static DevicePoll failed() { return DevicePoll(Failed{}); }
    static DevicePoll confirmed(AuthSession s) { return DevicePoll(std::move(s)); }

    bool is_pending() const { return std::holds_alternative<Pending>(v_); }
    bool is_failed() const { return std::holds_alternative<Failed>(v_); }
    bool is_confirmed() const { return std::holds_alternative<AuthSession>(v_); }
    const AuthSession& session() const { return std::get<AuthSession>(v_); }

  private:
    struct Pending {};
    struct Failed {};
    explicit DevicePoll(std::variant<Pending, Failed, AuthSession> v) : v_(std::move(v)) {}
    std::variant<Pending, Failed, AuthSession> v_;
};

// A code the client accepts from the server: 1 to 64 of A-Z, a-z, 0-9, "_" and "-". It goes into a
// path and a browser address unescaped, so nothing else may pass.
bool is_valid_login_code(std::string_view code);

// Blocking; both run on I/O threads. Neither sends an Authorization header.
std::expected<DeviceLoginStart, DeviceLoginError> start_device_login(const ApiClient& api);
DevicePoll poll_device_login(const ApiClient& api, const std::string& code);

}  // namespace tamvex
