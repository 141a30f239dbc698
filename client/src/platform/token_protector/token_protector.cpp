/*
 * Encrypts the access token into prefixed text and back with AES-256-GCM, under a key kept in a
 * file of the user's. Both directions get the key from load_or_make_key, but only encryption may
 * create it. The file is looked up and read anew for each operation, so no key stays in memory
 * between calls; the one shared object is the mutex around that lookup. Failures come back as an
 * empty optional, without saying which step failed.
 */
#include "platform/token_protector/token_protector.h"

#include "crypto/openssl_init.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace tamvex {

namespace {

constexpr size_t kKeySize = 32;
// This is also GCM's default nonce length in OpenSSL, which both directions rely on, as neither
// sets a length.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Authenticated with each token but not stored in it. Both directions must pass the same bytes:
// after a change here, tokens already stored no longer decrypt.
constexpr std::string_view kAad = "tamvex-token";

using Key = std::array<unsigned char, kKeySize>;

// Held over the whole look-then-create sequence. Two threads creating at once would also collide
// on the temporary file, whose name differs only by process.
std::mutex g_key_mutex;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::optional<Key> read_key(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail when the key file itself is a symbolic link.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    Key key{};
    struct stat st {};
    // Stays -1 when the checks below refuse the file, so the one size test at the end covers
    // refusal, a read error and a file that is too short.
    ssize_t n = -1;
    // A key file others can read is no secret any more: refuse it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 && st.st_uid == ::getuid()) {
        n = ::read(fd, key.data(), key.size());
    }
    ::close(fd);
    if (n != static_cast<ssize_t>(kKeySize)) return std::nullopt;
    return key;
}

// Writes the key under a temporary name, syncs it and only then links it to the final name, so
// another process never reads a half-written key.
std::optional<Key> write_new_key(const std::filesystem::path& file) {
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
    std::error_code ec;
    // The error is not looked at here: without the folder the open below fails and nothing is
    // returned.
    std::filesystem::create_directories(file.parent_path(), ec);
    ::chmod(file.parent_path().c_str(), 0700);
    std::string tmp = file.string() + ".tmp." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // link() instead of rename(): a key another process made first wins, and ours is dropped.
    if (ok && ::link(tmp.c_str(), file.c_str()) != 0) ok = false;
    ::unlink(tmp.c_str());
    // When the link failed because another process was first, this returns that process's key, so
    // both go on with the same one. After another failure it finds a key only if a usable one is
    // there.
    if (!ok) return read_key(file);
    return key;
}

// Decryption passes false: a freshly made key could not open a token encrypted under an earlier
// one.
std::optional<Key> load_or_make_key(bool create) {
    std::lock_guard lock(g_key_mutex);
    const auto file = token_key_file();
    if (auto key = read_key(file)) return key;
    if (!create) return std::nullopt;
    if (std::filesystem::exists(file)) return std::nullopt;  // unusable key: never replace it silently
    return write_new_key(file);
}

std::string base64(const std::vector<unsigned char>& bytes) {
    // Four characters for each started group of three bytes: 40 bytes give 4 * (42 / 3) = 56.
    // EVP_EncodeBlock also writes a closing zero, which falls on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::vector<unsigned char>> unbase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes. 56 characters ending in "==" decode to 42
    // bytes, and taking off the two padding bytes restores the original 40.
    size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

std::filesystem::path token_key_file() {
    if (auto dir = env("VDRM_KEY_DIR"); !dir.empty()) return std::filesystem::path(dir) / "token.key";
    // A relative XDG_CONFIG_HOME is ignored and the home folder used instead. An empty variable
    // counts as unset.
    if (auto cfg = env("XDG_CONFIG_HOME"); !cfg.empty() && cfg.front() == '/')
        return std::filesystem::path(cfg) / "TamvexVendrimoor" / "token.key";
    return std::filesystem::path(env("HOME")) / ".config" / "TamvexVendrimoor" / "token.key";
}

bool token_key_exposed() {
    struct stat st {};
    // lstat looks at a link itself, so a symbolic link counts as exposed, in line with read_key,
    // which does not follow one. A missing file is not exposed.
    if (::lstat(token_key_file().c_str(), &st) != 0) return false;
    // The same conditions as in read_key; the two must change together. Mode 0640 leaves 040 under
    // the mask and is refused, 0600 leaves 0.
    return !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != ::getuid();
}

bool is_protected_token(std::string_view stored) {
    return stored.starts_with(kProtectedPrefix);
}

std::optional<std::string> protect_token(std::string_view token) {
    init_openssl();
    auto key = load_or_make_key(true);
    if (!key) return std::nullopt;
    // Laid out as nonce, ciphertext, tag. GCM ciphertext is as long as its text, so a 12-byte
    // token takes 12 + 12 + 16 = 40 bytes.
    std::vector<unsigned char> out(kNonceSize + token.size() + kTagSize);
    // A new nonce for every call: GCM loses its protection when a nonce repeats under one key. The
    // same token therefore gives a different text each time.
    if (RAND_bytes(out.data(), kNonceSize) != 1) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order is fixed: key and nonce, then the associated data (null output), then the token,
    // and the tag only after the final step, which computes it.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), out.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                          static_cast<int>(kAad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len,
                          reinterpret_cast<const unsigned char*>(token.data()),
                          static_cast<int>(token.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            out.data() + kNonceSize + token.size()) != 1) {
        return std::nullopt;
    }
    return std::string(kProtectedPrefix) + base64(out);
}

// Optional warm-up: the other functions start the library themselves, and a failure here is
// ignored.
void prepare_token_cipher() {
    init_openssl();
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    // No key yet: this only starts the library and fetches the cipher's implementation.
    if (ctx) (void)EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
}

std::optional<std::string> unprotect_token(std::string_view stored) {
    init_openssl();
    if (!is_protected_token(stored)) return std::nullopt;
    auto bytes = unbase64(stored.substr(kProtectedPrefix.size()));
    // Keeps the subtraction below from wrapping around. Exactly 28 bytes is allowed and stands for
    // an empty token.
    if (!bytes || bytes->size() < kNonceSize + kTagSize) return std::nullopt;
    auto key = load_or_make_key(false);
    if (!key) return std::nullopt;
    const size_t text_size = bytes->size() - kNonceSize - kTagSize;
    std::string plain(text_size, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    unsigned char* tag = bytes->data() + kNonceSize + text_size;
    // The tag must be set before the final step, which compares it. Until that succeeds the
    // decrypted text is unverified, so a wrong key or altered data returns nothing instead of the
    // text.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), bytes->data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                          static_cast<int>(kAad.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          bytes->data() + kNonceSize, static_cast<int>(text_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace tamvex
