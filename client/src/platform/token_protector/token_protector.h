#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

// Keeps the access token unreadable to anyone without the user's key: AES-256-GCM under a random
// 256-bit key in a 0600 file of its own, outside the data folder. The protected form is text:
// "prot:v1:" + base64 of nonce (12 bytes), ciphertext and tag (16 bytes).
inline constexpr std::string_view kProtectedPrefix = "prot:v1:";

// "$VDRM_KEY_DIR/token.key" when set, else "$XDG_CONFIG_HOME/TamvexVendrimoor/token.key",
// else "~/.config/TamvexVendrimoor/token.key".
std::filesystem::path token_key_file();

bool is_protected_token(std::string_view stored);
// The key file is there but may not be used: readable or writable by others, not a regular file,
// or owned by someone else. It is never replaced silently, so nothing can be stored.
bool token_key_exposed();
// None when no key can be made or written (then nothing may be stored).
std::optional<std::string> protect_token(std::string_view token);
// None for a text that is not in the protected form, a missing key or damaged data.
std::optional<std::string> unprotect_token(std::string_view stored);
// Starts the cipher library and looks up the cipher (a millisecond or two, once a process), so
// that reading the saved session at start does not: for a thread of its own.
void prepare_token_cipher();

}  // namespace tamvex
