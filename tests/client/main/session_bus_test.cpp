// Where the client looks for the session bus, and whether a bus there answers.
#include "main/session_bus.h"

#include "testing/silent_socket.h"
#include "testing/tied_child.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace tamvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns a fresh folder for one test and deletes it with its contents, socket files included, even
// when an assertion leaves the test early.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the final name into this buffer, so it has to be a modifiable array and
        // not a string literal.
        char tmpl[] = "/tmp/tamvex-bus-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A named address is returned as given, without checking that anything exists there. Otherwise the
// runtime folder counts only if its "bus" entry is a socket, and an empty or null folder gives no
// address.
TEST(SessionBusAddress, TheNamedAddressWinsElseTheRuntimeFoldersSocket) {
    TempDir with_bus, with_file, empty;
    const int bus = testing_files::silent_socket(with_bus.path / "bus");
    ASSERT_GE(bus, 0);
    // A regular file under the right name shows that existence alone is not enough.
    std::ofstream(with_file.path / "bus") << "not a socket";
    const std::string socket_address = "unix:path=" + (with_bus.path / "bus").string();
    const struct {
        const char* named;
        std::string runtime;
        std::optional<std::string> address;
    } cases[] = {
        {"unix:path=/elsewhere", with_bus.path, "unix:path=/elsewhere"},
        {nullptr, with_bus.path, socket_address},
        {"", with_bus.path, socket_address},  // an empty name names nothing
        {nullptr, with_file.path, std::nullopt},
        {nullptr, empty.path, std::nullopt},
        {nullptr, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.named ? c.named : "(unset)") + " / " + c.runtime);
        EXPECT_EQ(session_bus_address(c.named, c.runtime.c_str()), c.address);
    }
    EXPECT_EQ(session_bus_address(nullptr, nullptr), std::nullopt);
    ::close(bus);
}

TEST(SessionBusAddress, AFolderNameOutsideTheAddressAlphabetIsEscapedAndReadBack) {
    TempDir dir;
    // In a D-Bus address a comma separates keys and a semicolon separates whole addresses, so
    // either one left raw in the path would split it.
    const fs::path folder = dir.path / "a b,c;d";
    fs::create_directories(folder);
    const int bus = testing_files::silent_socket(folder / "bus");
    ASSERT_GE(bus, 0);
    const auto address = session_bus_address(nullptr, folder.c_str());
    ASSERT_TRUE(address);
    EXPECT_EQ(address->find_first_of(" ,;"), std::string::npos) << *address;
    // Reading the address back has to undo the escaping exactly; false marks a socket with a path
    // in the file system, not an abstract one.
    EXPECT_EQ(bus_socket_of(*address), (BusSocket{(folder / "bus").string(), false}));
    ::close(bus);
}

TEST(SessionBusAddress, TheFirstUnixSocketOfTheListIsTheOneLookedAt) {
    // Only the first address of the list decides: a leading tcp entry gives nothing even when a
    // unix one follows. Keys may come in any order, so a guid before the path is skipped, and %20
    // is decoded to a space. An escape that is cut short or not hexadecimal voids the address
    // instead of being taken literally.
    const struct {
        const char* address;
        std::optional<BusSocket> socket;
    } cases[] = {
        {"unix:path=/run/user/1000/bus", BusSocket{"/run/user/1000/bus", false}},
        {"unix:abstract=/tmp/dbus-Xk2,guid=0f1e", BusSocket{"/tmp/dbus-Xk2", true}},
        {"unix:guid=0f1e,path=/tmp/a%20b", BusSocket{"/tmp/a b", false}},
        {"unix:path=/first;unix:path=/second", BusSocket{"/first", false}},
        // Kinds the bus library keeps to itself.
        {"tcp:host=localhost,port=4000", std::nullopt},
        {"unix:tmpdir=/tmp", std::nullopt},
        {"autolaunch:", std::nullopt},
        {"tcp:host=h,port=1;unix:path=/second", std::nullopt},
        // Broken ones.
        {"unix:path=", std::nullopt},
        {"unix:path=/a%2", std::nullopt},
        {"unix:path=/a%zz", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(bus_socket_of(c.address), c.socket);
    }
}

TEST(SessionBusAnswer, ARunningBusAnswersAndASilentOrMissingOneDoesNotWithinTheLimit) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
    TempDir dir;
    const fs::path live = dir.path / "live";
    // --nofork keeps the daemon in the spawned process, so this pid is the one to signal and wait
    // for at the end.
    const pid_t daemon =
        testing_children::spawn_tied({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      "--address=unix:path=" + live.string()});
    ASSERT_GT(daemon, 0);
    // The socket's file comes at its bind, before the daemon listens: a connect between the two is
    // refused, so wait until one is taken.
    const auto accepts = [&live] {
        // Each attempt uses a new descriptor, closed again whether or not the connection was
        // taken.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The copy stops one byte short of the zeroed buffer's end, so the path stays terminated
        // at any length.
        std::strncpy(addr.sun_path, live.c_str(), sizeof addr.sun_path - 1);
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    };
    // Up to 500 tries with 10 ms between them, about five seconds. If the daemon never listens,
    // the loop just ends and the first expectation below reports it.
    for (int i = 0; i < 500 && !accepts(); ++i) ::usleep(10'000);
    // A socket that exists but never replies, so nothing but the time limit can end that look.
    const int silent = testing_files::silent_socket(dir.path / "silent");
    ASSERT_GE(silent, 0);

    EXPECT_TRUE(bus_answers({live.string(), false}, 5s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(bus_answers({(dir.path / "silent").string(), false}, 300ms));
    // The bound is ten times the 300 ms limit, which leaves room for a slow machine yet still
    // catches a look that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the look keeps to its limit";
    EXPECT_FALSE(bus_answers({(dir.path / "missing").string(), false}, 300ms));
    // An abstract name has no file behind it, so this covers a missing bus that cannot be noticed
    // by a path check.
    EXPECT_FALSE(bus_answers({"tamvex-no-such-abstract-bus", true}, 300ms));

    ::close(silent);
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
}

}  // namespace
}  // namespace tamvex
