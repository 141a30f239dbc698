/*
 * Drives the autostart switch through real files in a throwaway directory tree. Switching on
 * leaves a desktop entry and a settings file; the state is then read back from them, sometimes
 * after the test has edited them by hand. Both locations come from XDG variables that belong to
 * the whole process, so the fixture has to set them before the first call. The last tests go
 * beneath the switch, to quoting and the store, and check that an awkward path survives being
 * written and read.
 */
#include "autostart/autostart.h"
#include "testing/files.h"
#include "platform/autostart_store/autostart_store.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tamvex {
namespace {

namespace fs = std::filesystem;

using testing_files::slurp;

// A temporary XDG config and data home with an "installed" program in it.
class AutostartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/tamvex-autostart-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        // The one place the switch accepts as installed. The directory name has spaces, so the
        // entry's quoting is tested too.
        installed_ = root_ / "data" / "Programs" / "Tamvex Vendrimoor Native" / "tamvex-vendrimoor-native";
        fs::create_directories(installed_.parent_path());
        std::ofstream(installed_) << "#!/bin/sh\n";
        desktop_ = root_ / "config" / "autostart" / "tamvex-vendrimoor-native.desktop";
        settings_ = root_ / "config" / "TamvexVendrimoor" / "autostart.conf";
    }
    // The variables stay set; the next SetUp points them at its own tree.
    void TearDown() override { fs::remove_all(root_); }
    AutostartContext from(const fs::path& p) { return AutostartContext{p}; }

    fs::path root_, installed_, desktop_, settings_;
};

TEST_F(AutostartTest, RoundTripsEnabledMinimisedAndOff) {
    // The flags are enabled, minimised, and blocked by the desktop. Having no files at all is a
    // valid "off", not an error.
    EXPECT_EQ(read_autostart_state(), (AutostartState{false, false, false}));

    auto on = set_autostart(true, true, from(installed_));
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(*on, (AutostartState{true, true, false}));
    const std::string entry = slurp(desktop_);
    EXPECT_NE(entry.find("Exec=\"" + installed_.string() + "\" --autostart --minimized\n"), std::string::npos)
        << entry;
    EXPECT_EQ(slurp(settings_), "AutostartMinimized=1\n");

    EXPECT_EQ(set_autostart(true, false, from(installed_)), (AutostartState{true, false, false}));
    // The closing quote before the flag and the newline after it prove that no --minimized is left
    // over.
    EXPECT_NE(slurp(desktop_).find("\" --autostart\n"), std::string::npos);

    // Off from any copy, and the minimised choice survives through the settings file.
    EXPECT_EQ(set_autostart(false, true, from("/nonexistent/copy")), (AutostartState{false, true, false}));
    EXPECT_FALSE(fs::exists(desktop_));
    // The entry is gone by now, so the minimised flag can only come from the settings file.
    EXPECT_EQ(read_autostart_state(), (AutostartState{false, true, false}));
    EXPECT_EQ(set_autostart(false, false), (AutostartState{false, false, false}));  // deleting twice is fine
}

TEST_F(AutostartTest, BlockedByTheDesktopAndSwitchedOnAgain) {
    ASSERT_TRUE(set_autostart(true, false, from(installed_)));
    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // state is read.
    std::ofstream(desktop_, std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(read_autostart_state(), (AutostartState{false, false, true}));

    std::string text = slurp(desktop_);
    // The counts are the lengths of the searched strings, 12 with the newline and 30 below. If a
    // string were missing, find would give npos and replace would throw, failing the test.
    text.replace(text.find("Hidden=true\n"), 12, "");
    text.replace(text.find("X-GNOME-Autostart-enabled=true"), 30, "X-GNOME-Autostart-enabled=false");
    std::ofstream(desktop_, std::ios::trunc) << text;
    EXPECT_EQ(read_autostart_state(), (AutostartState{false, false, true}));

    // Switching on clears the desktop's block as well: the third flag goes back to false.
    EXPECT_EQ(set_autostart(true, false, from(installed_)), (AutostartState{true, false, false}));
}

TEST_F(AutostartTest, OnlyTheInstalledCopyMayRegister) {
    // Same file name as the installed program, so the refusal must rest on the location.
    const fs::path build = root_ / "build" / "tamvex-vendrimoor-native";
    fs::create_directories(build.parent_path());
    std::ofstream(build) << "x";
    EXPECT_EQ(set_autostart(true, false, from(build)).error(),
              "Автозапуск настраивается только из установленного Native-клиента, не из тестовой сборки");
    // A link to the installed copy is the installed copy.
    fs::create_symlink(installed_, root_ / "link");
    EXPECT_TRUE(set_autostart(true, false, from(root_ / "link")));
    // Off is allowed from a build copy. It also removes the entry, which the check for no desktop
    // file below relies on.
    ASSERT_TRUE(set_autostart(false, false, from(build)));

    fs::remove(installed_);
    EXPECT_EQ(set_autostart(true, false, from(build)).error(), "Сначала установи Native-клиент");
    // The installed copy is missing here too, yet the caller's own missing path is the error
    // reported.
    EXPECT_EQ(set_autostart(true, false, from(root_ / "missing")).error(), "Не найден путь к приложению");
    EXPECT_FALSE(fs::exists(desktop_)) << "a refused switch writes nothing";
    // Passes if the settings file is absent or still holds the 0 from the last accepted switch.
    EXPECT_FALSE(fs::exists(settings_) && slurp(settings_) != "AutostartMinimized=0\n");

    ::unsetenv("XDG_DATA_HOME");
    // Copied into a string, since the pointer from getenv may not outlive unsetenv.
    const std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
    ::unsetenv("HOME");
    EXPECT_EQ(set_autostart(true, false, from(build)).error(), "Не найдена папка приложения");
    if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

TEST_F(AutostartTest, HandEditedEntriesAndBrokenSettings) {
    struct Case {
        const char* exec;
        bool minimized;
    };
    // A flag counts only as a whole word outside the program's quotes: --minimized=1 is another
    // word, and in the last row --minimized is part of the quoted path.
    const Case cases[] = {
        {"\"/opt/a b/prog\" --minimized --autostart", true},
        {"/opt/prog --autostart   --minimized", true},
        {"/opt/prog --autostart --minimized=1", false},
        {"\"/opt/prog --minimized\" --autostart", false},
    };
    fs::create_directories(desktop_.parent_path());
    for (const auto& c : cases) {
        std::ofstream(desktop_, std::ios::trunc)
            << "[Desktop Entry]\nType=Application\nExec=" << c.exec << "\n";
        auto s = read_autostart_state();
        ASSERT_TRUE(s) << c.exec;
        EXPECT_EQ(s->minimized, c.minimized) << c.exec;
        EXPECT_TRUE(s->enabled);
    }
    std::ofstream(desktop_, std::ios::trunc) << "[Desktop Entry]\nExec=\"/opt/unterminated --autostart\n";
    EXPECT_EQ(read_autostart_state().error(), "Неверная строка в файле автозапуска");
    // The bytes ff and fe never occur in UTF-8, so the line is refused although its quoting is
    // fine.
    std::ofstream(desktop_, std::ios::trunc) << "[Desktop Entry]\nExec=/opt/\xff\xfe --autostart\n";
    EXPECT_EQ(read_autostart_state().error(), "Неверная строка в файле автозапуска");

    // Without the broken entry, the errors below can only come from the settings file.
    fs::remove(desktop_);
    fs::create_directories(settings_.parent_path());
    std::ofstream(settings_, std::ios::trunc) << "AutostartMinimized=yes\n";
    EXPECT_EQ(read_autostart_state().error(), "Неверная настройка автозапуска");
    std::ofstream(settings_, std::ios::trunc) << std::string(70000, '#');
    EXPECT_EQ(read_autostart_state().error(), "Слишком большой файл автозапуска");
}

TEST(ExecQuoting, PathsWithSpecialCharactersRoundTrip) {
    for (std::string path : {"/home/a b/prog", "/home/it's/\"q\"/$HOME/`x`/100%/back\\slash", "/plain"}) {
        auto words = split_exec_line(quote_exec_argument(path) + " --autostart");
        ASSERT_TRUE(words) << path;
        EXPECT_EQ(*words, (std::vector<std::string>{path, "--autostart"}));
    }
}

TEST_F(AutostartTest, EntryWithABackslashInThePathReadsBack) {
    const fs::path odd = root_ / "data" / "Programs" / "Tamvex Vendrimoor Native" / "a\\b $x";
    fs::create_directories(odd);
    AutostartStore store(*default_autostart_paths());
    // Writing through the store skips the installed-copy check, so prog need not exist.
    ASSERT_TRUE(store.write_entry(odd / "prog", {"--autostart", "--minimized"}));
    auto e = store.read_entry();
    // The outer test is for a successful read, the inner one for an entry being present.
    ASSERT_TRUE(e && *e);
    EXPECT_EQ((*e)->words, (std::vector<std::string>{(odd / "prog").string(), "--autostart", "--minimized"}));
}

}  // namespace
}  // namespace tamvex
