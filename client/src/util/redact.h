#pragma once

#include <string>
#include <string_view>

namespace tamvex {

// Masks secrets in a text meant for a log, an incident line, an error text or the status line:
// the value of every "t=" query parameter (file and socket addresses carry the access token there)
// and every "Bearer <token>".
std::string redact_secrets(std::string_view text);

}  // namespace tamvex
