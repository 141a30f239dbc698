#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

// The saved login.
struct AuthSession {
    std::string access_token;
    std::string login;
    std::string tid;

    friend bool operator==(const AuthSession&, const AuthSession&) = default;
};

inline constexpr const char* kSessionFileName = "session-native.json";
inline constexpr const char* kLegacySessionFileName = "session.json";
// The digest of the older file's token that a log-out ended: that file is another client's and stays
// as it is, but its session is not taken up again.
inline constexpr const char* kEndedLegacySessionFileName = "session-legacy-ended";

// One session file: none when unreadable, malformed, its token cannot be unprotected, or the token
// expires within 60 s. `plain_token`, when given, tells whether the file held the token in clear.
std::optional<AuthSession> parse_session_file(const std::filesystem::path& file, bool* plain_token = nullptr);
// "session-native.json", else "session.json", of the data folder (unless a log-out ended the
// latter's session). A session found in clear is saved protected into "session-native.json" on an
// I/O thread (unless a save or a removal comes first); a plain copy there is overwritten, the older
// file is never written or removed.
std::optional<AuthSession> load_session();
// Why a session was not saved.
enum class SessionSaveError : std::uint8_t {
    KeyUnusable,  // the token key is readable by others (or not a private file of this user)
    NoKey,        // no key could be read or made
    WriteFailed,
};
// Writes "session-native.json" (mode 0600, replaced atomically) with the token protected. An error
// when nothing was written; the token is never written in clear.
std::expected<void, SessionSaveError> save_session(const AuthSession& session);
// Removes "session-native.json" and marks the session of the older file, if any, as ended. A
// file that holds another session than the ended one, which another client on the same folder
// signed in meanwhile, stays. One that cannot be removed (a read-only folder) is emptied in place;
// false when it could not be either: the next start would take the ended session up again.
bool delete_session(std::string_view ended_token);

// The "exp" of a token's payload in seconds, when it has one that is a JSON number.
std::optional<double> token_expiry(const std::string& token);

}  // namespace tamvex
