// Whichever part of the client reaches OpenSSL first, OpenSSL registers no exit clean-up: run at the
// process's exit, it frees what a thread still at work uses. OpenSSL sets itself up once per
// process, so each first use runs in a process of its own.
#include "client/crypto/exit_watch.h"
#include "connection/connection.h"
#include "events/session_event.h"
#include "net/io_thread.h"
#include "net/session_file.h"
#include "platform/token_protector/token_protector.h"
#include "update/installer.h"
#include "voice/noise_suppressor.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace tamvex {
namespace {

namespace fs = std::filesystem;

fs::path scratch_dir() {
    std::string name = (fs::temp_directory_path() / "crypto-exit-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::_Exit(3);
    return name;
}

void write_file(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

void bare_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest("x", 1, md, &len, EVP_sha256(), nullptr);
}

// A stored token under a key that exists, so that the reading gets as far as the cipher.
void read_stored_token() {
    const fs::path dir = scratch_dir();
    ::setenv("VDRM_KEY_DIR", dir.c_str(), 1);
    write_file(dir / "token.key", std::string(32, 'k'));
    fs::permissions(dir / "token.key", fs::perms::owner_read | fs::perms::owner_write);
    (void)unprotect_token(std::string(kProtectedPrefix) + std::string(56, 'A'));
    fs::remove_all(dir);
}

// A legacy session that a sign-out on another client may have ended: its token's digest is checked.
void check_legacy_session() {
    const fs::path dir = scratch_dir();
    ::setenv("VDRM_DATA_DIR", dir.c_str(), 1);
    ::setenv("VDRM_KEY_DIR", dir.c_str(), 1);
    write_file(dir / kLegacySessionFileName, R"({"accessToken":"h.eyJleHAiOjQxMDI0NDQ4MDB9.s"})");
    write_file(dir / kEndedLegacySessionFileName, std::string(64, '0'));
    if (!load_session()) std::_Exit(5);
    // The found session's protected copy is written by an I/O job: the folder goes once it is there.
    for (int i = 0; i < 1000 && !fs::exists(dir / kSessionFileName); ++i) ::usleep(10000);
    if (!fs::exists(dir / kSessionFileName)) std::_Exit(6);
    fs::remove_all(dir);
}

// A secure link to a listener that takes the client's first handshake bytes.
void open_tls_link() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        std::_Exit(3);
    // Left running: the process ends with the check, before the link's own end.
    auto* channel = new SessionChannel(SessionChannel::create());
    (void)new Connection(Connection::start("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)),
                                           "token", channel->sender));
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1) std::_Exit(4);
    const int peer = ::accept(fd, nullptr, nullptr);
    char hello[5];
    pollfd read_wait{peer, POLLIN, 0};
    if (::poll(&read_wait, 1, 10000) != 1 || ::read(peer, hello, sizeof hello) <= 0) std::_Exit(4);
}

void digest_in_io_job() {
    std::promise<void> done;
    if (!post_to_io_thread(IoLane::Quick, [&] {
            bare_digest();
            done.set_value();
        }))
        std::_Exit(3);
    done.get_future().wait();
}

struct FirstUse {
    const char* what;
    std::function<void()> use;
    bool registers;
};

TEST(OpenSslExit, NoFirstUseOfTheClientRegistersTheExitCleanUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<FirstUse> uses = {
        {"a bare digest, outside the client's set-up", bare_digest, true},
        {"the token cipher's warm-up at start", prepare_token_cipher, false},
        {"a token's protection",
         [] {
             const fs::path dir = scratch_dir();
             ::setenv("VDRM_KEY_DIR", dir.c_str(), 1);
             (void)protect_token("token");
             fs::remove_all(dir);
         },
         false},
        {"a stored token's reading", read_stored_token, false},
        {"the legacy session's ended check", check_legacy_session, false},
        {"the noise suppressor's digest check",
         [] {
             (void)sha256_hex(std::vector<uint8_t>{1, 2, 3});
         },
         false},
        {"an update archive's digest", [] { (void)sha256_hex(std::string_view("archive")); }, false},
        {"an installed file's digest",
         [] {
             const fs::path dir = scratch_dir();
             write_file(dir / "program", "program");
             (void)sha256_file(dir / "program");
             fs::remove_all(dir);
         },
         false},
        {"a secure link", open_tls_link, false},
        {"a digest in an I/O job", digest_in_io_job, false},
    };
    for (const FirstUse& u : uses) {
        SCOPED_TRACE(u.what);
        EXPECT_EXIT(
            {
                u.use();
                std::_Exit(testing::crypto_exit_handler_registered() ? 7 : 0);
            },
            ::testing::ExitedWithCode(u.registers ? 7 : 0), "");
    }
}

}  // namespace
}  // namespace tamvex
