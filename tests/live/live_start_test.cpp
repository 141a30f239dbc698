// The client's start on a desktop whose session bus does not answer, or that has none: the first
// picture comes as it does with a bus, and the client goes on without one. And on a machine that
// lacks the libraries loaded at their first use.
#include "live_harness.h"

#include "testing/silent_socket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace live;
namespace fs = std::filesystem;

// No bus address is named: the bus library looks in the user's runtime folder, and with no bus
// there it would launch one. Either way the sign-in screen shows well before a bus that never
// answers would let go (25 s), and the client then works without the bus.
TEST(LiveStart, TheFirstPictureNeverWaitsForTheSessionBus) {
    for (const bool hung : {true, false}) {
        SCOPED_TRACE(hung ? "a bus that never answers" : "no bus at all");
        char tmpl[] = "/tmp/tamvex-runtime-XXXXXX";
        const fs::path runtime = ::mkdtemp(tmpl);
        const int bus = hung ? testing_files::silent_socket(runtime / "bus") : -1;
        if (hung) {
            ASSERT_GE(bus, 0);
        }
        {
            Live l;
            l.client_env = {"XDG_RUNTIME_DIR=" + runtime.string()};
            l.client_env_unset = {"DBUS_SESSION_BUS_ADDRESS"};
            std::string why;
            const double started = steady_ms();
            if (!l.start(why)) GTEST_SKIP() << why;
            const auto shown =
                l.wait([](const Picture& p) { return p.shown("Войти через браузер"); }, started, 10000, 0);
            ASSERT_TRUE(shown) << "no sign-in screen within 10 s: " << l.client_end() << "\n"
                               << l.picture().dump();
            std::printf("%s: sign-in screen %.0f ms after the start\n", hung ? "hung bus" : "no bus", *shown);
            ASSERT_TRUE(l.sign_in()) << l.picture().dump();
            EXPECT_TRUE(l.client_alive()) << l.client_end();
        }
        if (bus >= 0) ::close(bus);
        fs::remove_all(runtime);
    }
}

// The codec, archive, composite and damage libraries are loaded when first used, not as the program
// starts: on a machine where none of them loads (an empty file of each name, found first), the
// sign-in screen still shows, and a call ends with a status text that names the missing codec.
TEST(LiveStart, TheProgramStartsWithoutTheLibrariesItLoadsAtFirstUse) {
    char tmpl[] = "/tmp/tamvex-no-libs-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    for (const char* name : {"libopus.so.0", "libzip.so.4", "libXcomposite.so.1", "libXdamage.so.1"})
        std::ofstream(dir / name).flush();
    {
        Live l;
        l.client_env = {"LD_LIBRARY_PATH=" + dir.string()};
        std::string why;
        const double started = steady_ms();
        if (!l.start(why)) GTEST_SKIP() << why;
        const auto shown =
            l.wait([](const Picture& p) { return p.shown("Войти через браузер"); }, started, 10000, 0);
        ASSERT_TRUE(shown) << "no sign-in screen within 10 s: " << l.client_end() << "\n" << l.picture().dump();
        ASSERT_TRUE(l.sign_in()) << l.picture().dump();
        ASSERT_TRUE(l.open_lounge()) << l.picture().dump();
        l.click_text(vdrm_test::demo::kChatterName);
        const auto joinable = l.wait([](const Picture& p) { return p.shown_id("voice-view-join"); }, steady_ms(),
                                     8000, 0);
        ASSERT_TRUE(joinable) << l.picture().dump();
        l.click_id("voice-view-join");
        EXPECT_TRUE(l.wait([](const Picture& p) { return p.shown("Opus: нет библиотеки libopus.so.0"); },
                           steady_ms(), 8000, 0))
            << l.picture().dump();
        EXPECT_TRUE(l.client_alive()) << l.client_end();
    }
    fs::remove_all(dir);
}

}  // namespace
