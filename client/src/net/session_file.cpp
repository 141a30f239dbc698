/*
 * Keeps the login between runs in a JSON file of the data folder, with its token in protected
 * form. Loading tries the current file, then the older one, refuses tokens about to expire, and
 * queues a protected copy of a session found in clear or in the older file. Saves, removals and
 * queued copies share one mutex and one counter, so a copy queued before a log-out cannot bring
 * the session back. The older file is only read: a log-out stores a digest of its token beside it,
 * which the next load compares.
 */
#include "net/session_file.h"

#include "crypto/openssl_init.h"
#include "net/data_dir.h"
#include "net/io_thread.h"
#include "platform/token_protector/token_protector.h"
#include "util/fd_io.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>

namespace tamvex {

namespace {

using Json = nlohmann::ordered_json;

// Unpadded base64url; none for a foreign character or stray bits after the last whole byte.
std::optional<std::string> decode_base64url(std::string_view s) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : s) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-')
            v = 62;
        else if (c == '_')
            v = 63;
        else
            return std::nullopt;
        // Six bits enter per character and a byte leaves once eight are there: "TWE" (19, 22, 4)
        // gives 18 bits, that is "Ma" and two left over. Older bits stay above the ones in use and
        // are masked off when a byte is taken.
        value = (value << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    if (bits >= 6) return std::nullopt;  // a lone sixth character cannot end a byte
    // The left-over bits must be zero, so each byte string has one accepted spelling: "TWE"
    // passes, "TWF" leaves 01 and is refused.
    if (bits > 0 && (value & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

bool write_file_atomically(const std::filesystem::path& target, const std::string& text) {
    // The temporary file sits in the target's own folder, so the rename stays within one file
    // system and can replace the target in one step.
    std::string tmp = target.string() + ".tmp-XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // The content must reach the disk before the rename gives it the target's name; otherwise a
    // crash could leave a truncated file where a whole one was.
    ok = ok && ::fsync(fd) == 0;
    // close stands on the left of && so that the descriptor is released after an earlier failure
    // too.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// 64 lower-case hex digits of the token's SHA-256, which let the marker file identify a token
// without containing it.
std::string token_digest(const std::string& token) {
    init_openssl();
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), md);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : md) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// Writes and removals of the session file, one at a time; each bumps the count, so a copy queued
// before a later save or log-out finds the count moved and writes nothing.
std::mutex& session_writes() {
    static std::mutex m;
    return m;
}
std::uint64_t g_session_writes = 0;

// The caller holds session_writes() and has already moved the count. A failure to create the
// folder is not reported here; it shows up when the file cannot be written.
std::expected<void, SessionSaveError> save_session_in(const std::filesystem::path& dir,
                                                      const AuthSession& session) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    // Done before the file is touched, so without a usable key the previous session file stays as
    // it was.
    auto protected_token = protect_token(session.access_token);
    if (!protected_token)
        return std::unexpected(token_key_exposed() ? SessionSaveError::KeyUnusable : SessionSaveError::NoKey);
    Json doc;
    doc["accessToken"] = *protected_token;
    doc["login"] = session.login;
    doc["TID"] = session.tid;
    // Invalid UTF-8 in a field is written as the replacement character; the default handler would
    // throw instead.
    if (!write_file_atomically(dir / kSessionFileName,
                               doc.dump(2, ' ', false, Json::error_handler_t::replace)))
        return std::unexpected(SessionSaveError::WriteFailed);
    return {};
}

// The protected copy of a session found in clear or in the older file: written on an I/O thread
// (a start need not wait for its fsync), unless a save or a log-out came first.
void save_found_session(const std::filesystem::path& dir, const AuthSession& session) {
    std::uint64_t asked = 0;
    {
        std::lock_guard lock(session_writes());
        asked = g_session_writes;
    }
    // Captures copies, because the write may run after this function has returned and its
    // arguments are gone.
    auto write = [dir, session, asked] {
        std::lock_guard lock(session_writes());
        if (g_session_writes != asked) return;
        ++g_session_writes;
        (void)save_session_in(dir, session);
    };
    // When the post is refused the write runs on this thread. The lock above is released by then,
    // as it must be: the write takes the same non-recursive mutex.
    if (!post_to_io_thread(IoLane::Quick, write)) write();
}

// A missing or empty marker means that no session of the older file was ended; a different token
// there, from a later sign-in, does not match and is accepted.
bool legacy_session_ended(const std::filesystem::path& dir, const AuthSession& legacy) {
    const std::optional<std::string> text = read_regular_file(dir / kEndedLegacySessionFileName);
    return text && !text->empty() && *text == token_digest(legacy.access_token);
}

}  // namespace

std::optional<double> token_expiry(const std::string& token) {
    size_t dot = token.find('.');
    if (dot == std::string::npos) return std::nullopt;
    // The payload lies between the first dot and the second, or runs to the end when there is no
    // second. Padding is stripped next because the decoder refuses "=".
    std::string_view payload = std::string_view(token).substr(dot + 1);
    payload = payload.substr(0, payload.find('.'));
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
    auto bytes = decode_base64url(payload);
    if (!bytes) return std::nullopt;
    Json claims = Json::parse(*bytes, nullptr, false);
    if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
    auto exp = claims.find("exp");
    if (exp == claims.end() || !exp->is_number()) return std::nullopt;
    return exp->get<double>();
}

std::optional<AuthSession> parse_session_file(const std::filesystem::path& file, bool* plain_token) {
    const std::optional<std::string> text = read_regular_file(file);
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    Json doc = Json::parse(rest, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto at = doc.find("accessToken");
    if (at == doc.end() || !at->is_string()) return std::nullopt;
    std::string token = at->get<std::string>();
    const bool plain = !is_protected_token(token);
    if (!plain) {
        auto clear = unprotect_token(token);
        if (!clear) return std::nullopt;
        token = std::move(*clear);
    }
    auto exp = token_expiry(token);
    if (!exp) return std::nullopt;
    // "exp" is in seconds, the clock in milliseconds: an exp of 1000 is accepted only while the
    // clock is below 940000.
    if (!(*exp * 1000.0 > static_cast<double>(now_unix_ms()) + 60000.0)) return std::nullopt;

    AuthSession s;
    s.access_token = std::move(token);
    if (auto l = doc.find("login"); l != doc.end() && l->is_string()) s.login = l->get<std::string>();
    if (auto t = doc.find("TID"); t != doc.end()) {
        // A numeric TID is kept as its JSON text, so 42 becomes "42"; other types leave the field
        // empty.
        if (t->is_string())
            s.tid = t->get<std::string>();
        else if (t->is_number())
            s.tid = t->dump();
    }
    // Set only on success; after a refusal the caller's variable keeps its earlier value.
    if (plain_token) *plain_token = plain;
    return s;
}

std::optional<AuthSession> load_session() {
    const auto dir = data_dir();
    bool plain = false;
    if (auto s = parse_session_file(dir / kSessionFileName, &plain)) {
        if (plain) save_found_session(dir, *s);  // the clear copy is overwritten by the protected one
        return s;
    }
    auto legacy = parse_session_file(dir / kLegacySessionFileName, &plain);
    if (!legacy || legacy_session_ended(dir, *legacy)) return std::nullopt;
    save_found_session(dir, *legacy);
    return legacy;
}

std::expected<void, SessionSaveError> save_session(const AuthSession& session) {
    std::lock_guard lock(session_writes());
    // Counted before the outcome is known, so even a failed save cancels copies queued earlier.
    ++g_session_writes;
    return save_session_in(data_dir(), session);
}

bool delete_session(std::string_view ended_token) {
    const auto dir = data_dir();
    const auto file = dir / kSessionFileName;
    // Held from the read through the removal, so no save from this process can slip in between the
    // comparison and the removal.
    std::lock_guard lock(session_writes());
    ++g_session_writes;
    // Another client on the same folder may have signed in since: its session stays.
    const auto there = parse_session_file(file);
    std::error_code ec;
    bool gone = true;
    // A file that does not parse, or whose token has expired, is removed as well. If it was
    // already absent, remove returns false without an error and the result stays true.
    if ((!there || there->access_token == ended_token) && !std::filesystem::remove(file, ec) && ec) {
        // A folder that takes no removal may still let the file be written: empty, it holds no session.
        const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        const bool emptied = fd >= 0 && ::close(fd) == 0;
        gone = emptied && !parse_session_file(file);
    }
    // Runs whatever happened to the current file. An expired older session yields nothing here and
    // needs no marker, since loading refuses it anyway.
    if (auto legacy = parse_session_file(dir / kLegacySessionFileName))
        write_file_atomically(dir / kEndedLegacySessionFileName, token_digest(legacy->access_token));
    return gone;
}

}  // namespace tamvex
