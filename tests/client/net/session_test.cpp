/*
 * Exercises how the client finds its data folder and server address, and how a saved session is
 * loaded, protected, migrated and removed. Tests point the environment at temporary folders, plant
 * files there by hand, then check both the returned value and what is left on disk. Environment
 * overrides are scoped objects, so declaration order and inner blocks decide which value a call
 * sees. Loading a session kept in clear returns at once and queues the protected rewrite as an I/O
 * job, so several tests hold those jobs and run them at a chosen moment.
 */
#include "net/data_dir.h"
#include "net/io_thread.h"
#include "net/server_address.h"
#include "net/session_file.h"
#include "net_fixture.h"
#include "platform/token_protector/token_protector.h"
#include "server/test_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace tamvex {
namespace {

using testing::EnvVar;
using testing::IsolatedDirs;
using testing::TempDir;
using Json = nlohmann::ordered_json;

// The expiry is a fractional count of seconds from now, so a negative argument gives a token that
// has already expired. Calls with different offsets, such as 3600 and 7200, give different tokens,
// which the tests use to tell two sessions apart.
std::string token_expiring_in(double seconds) {
    return vdrm_test::make_jwt(
        {{"sub", "100000000000000001"}, {"exp", static_cast<double>(now_unix_ms()) / 1000.0 + seconds}});
}

void write(const std::filesystem::path& p, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text can be read
    // back on the next line. Earlier content is replaced, and binary mode keeps the bytes exact.
    std::ofstream(p, std::ios::binary) << text;
}

// Returns the raw bytes, so comparisons are byte for byte. A file that cannot be opened gives an
// empty string.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// I/O jobs held until the test runs them: what a call left to an I/O thread has not happened when
// the call returns.
class HeldIoJobs {
  public:
    HeldIoJobs() { set_io_thread_spawner(&hold); }
    // The spawner is reset first so that no new job can land in the list, then jobs never run are
    // dropped so that they do not leak into the next test.
    ~HeldIoJobs() {
        set_io_thread_spawner(nullptr);
        jobs().clear();
    }
    std::size_t run() {
        // The list is emptied before anything runs, so a job queued by a running job goes into a
        // fresh list and waits for the next call instead of disturbing this loop. The count covers
        // only the jobs taken here.
        auto held = std::exchange(jobs(), {});
        for (auto& job : held) job->run();
        return held.size();
    }

  private:
    // The spawner is installed as a plain function pointer with no object behind it, so the list
    // has to be static. All holders share it, so only one should be alive at a time.
    static std::vector<std::unique_ptr<detail::IoJob>>& jobs() {
        static std::vector<std::unique_ptr<detail::IoJob>> j;
        return j;
    }
    // Moves the job out of the caller's pointer, which leaves that pointer empty, and returns true
    // as for a job taken over.
    static bool hold(std::unique_ptr<detail::IoJob>& job) {
        jobs().push_back(std::move(job));
        return true;
    }
};

TEST(DataDir, Sources) {
    {
        // The value is used exactly as given, blanks included, unlike the server address, which is
        // trimmed.
        EnvVar d("VDRM_DATA_DIR", " /x/y ");
        EXPECT_EQ(data_dir(), " /x/y ");
    }
    // Stays unset for the rest of the test, so the lookup reaches the fallbacks below.
    EnvVar d("VDRM_DATA_DIR", std::nullopt);
    {
        EnvVar x("XDG_DATA_HOME", "/xdg");
        EXPECT_EQ(data_dir(), "/xdg/TamvexVendrimoor");
    }
    EnvVar x("XDG_DATA_HOME", std::nullopt);
    EnvVar h("HOME", "/home/u");
    EXPECT_EQ(data_dir(), "/home/u/.local/share/TamvexVendrimoor");
    EnvVar no_home("HOME", std::nullopt);
    EXPECT_EQ(data_dir(), ".");
}

TEST(ServerAddressResolve, EnvironmentThenFileThenDefault) {
    TempDir dir;
    EnvVar d("VDRM_DATA_DIR", dir.path().string());
    {
        EnvVar u("VDRM_API_URL", "https://a.example//\n");
        EXPECT_EQ(resolve_api_base(), "https://a.example");
    }
    {
        // Blanks are trimmed before the slash is cut and not again after it, so the space that
        // stood before the slash survives in the result.
        EnvVar u("VDRM_API_URL", "  https://a.example /");
        EXPECT_EQ(resolve_api_base(), "https://a.example ");
    }
    // A variable holding only blanks counts as unset, so from here on the file decides.
    EnvVar blank("VDRM_API_URL", " \t ");
    write(dir.path() / "vdrm-url.txt", "https://file.example/\n");
    EXPECT_EQ(resolve_api_base(), "https://file.example");
    // The scheme is matched by case, so this text is refused and the default is used.
    write(dir.path() / "vdrm-url.txt", "HTTPS://file.example");
    EXPECT_EQ(resolve_api_base(), default_api_base());
    write(dir.path() / "vdrm-url.txt", "file.example");
    EXPECT_EQ(resolve_api_base(), default_api_base());
    // C3 A9 is a well-formed two-byte UTF-8 sequence and is kept as it is. The lone E9 in the next
    // step is not valid UTF-8, so that address is refused.
    write(dir.path() / "vdrm-url.txt", "https://f\xC3\xA9.example");
    EXPECT_EQ(resolve_api_base(), "https://f\xC3\xA9.example");
    write(dir.path() / "vdrm-url.txt", "https://f\xE9.example");
    EXPECT_EQ(resolve_api_base(), default_api_base());
    {
        // C0 AF is an overlong encoding, which UTF-8 forbids. The file still holds the bad byte
        // from the step before, so neither source is usable and the default is left.
        EnvVar bad("VDRM_API_URL", "https://\xC0\xAF.example");
        EXPECT_EQ(resolve_api_base(), default_api_base());
    }
}

// A folder, a FIFO or a link to nothing where the data folder's small files should be reads as no
// file: a stream would throw or block at start-up.
TEST(SessionFile, AnythingButAFileInTheirPlaceReadsAsAbsent) {
    IsolatedDirs dirs;
    HeldIoJobs io;  // the protected copy of a session found in clear is written when the test says
    const std::string token = token_expiring_in(3600);
    const auto native = dirs.data.path() / kSessionFileName,
               legacy = dirs.data.path() / kLegacySessionFileName;
    const auto ended = dirs.data.path() / kEndedLegacySessionFileName,
               url = dirs.data.path() / "vdrm-url.txt";
    EnvVar blank("VDRM_API_URL", std::nullopt);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> put;
    };
    const Case cases[] = {
        {"a folder",
         [](const std::filesystem::path& p) { std::filesystem::create_directories(p / "inside"); }},
        {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to nothing",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("nowhere", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous round left, including the native file its queued job wrote.
        // remove_all takes a folder with its contents, removes a link rather than its target, and
        // accepts a path that does not exist.
        for (const auto& p : {native, legacy, ended, url}) std::filesystem::remove_all(p);
        c.put(native);
        c.put(url);
        EXPECT_FALSE(load_session());
        EXPECT_EQ(resolve_api_base(), default_api_base());
        // The older file's session is taken up when its ended mark is no file.
        std::filesystem::remove_all(native);
        // Only the token is stored, so login and TID are expected back as empty strings.
        write(legacy, Json{{"accessToken", token}}.dump());
        c.put(ended);
        EXPECT_EQ(load_session(), (AuthSession{token, "", ""}));
        // Runs the protected copy within this round, so that it cannot write into the setup of the
        // next one.
        io.run();
    }
}

TEST(SessionFile, ParseRules) {
    IsolatedDirs dirs;
    const auto file = dirs.data.path() / "s.json";
    struct Case {
        const char* name;
        std::string text;
        // No value means the file must be refused. A session with an empty token means it must be
        // accepted but its fields are not compared, which suits rows whose token is built in
        // place.
        std::optional<AuthSession> expect;
    };
    const std::string ok = token_expiring_in(3600);
    // The 59 and 61 second rows bracket a margin of one minute: a token with less than that left
    // is refused although it has not expired yet. An expiry must be a JSON number, base64 padding
    // is tolerated, and a numeric TID of 42 comes back as the text "42".
    const Case cases[] = {
        {"plain token", Json{{"accessToken", ok}, {"login", "l"}, {"TID", "t"}}.dump(),
         AuthSession{ok, "l", "t"}},
        {"byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + Json{{"accessToken", ok}}.dump(),
         AuthSession{ok, "", ""}},
        {"numeric TID", Json{{"accessToken", ok}, {"TID", 42}}.dump(), AuthSession{ok, "", "42"}},
        {"59 s left", Json{{"accessToken", token_expiring_in(59)}}.dump(), std::nullopt},
        {"61 s left", Json{{"accessToken", token_expiring_in(61)}}.dump(), AuthSession{"", "", ""}},
        {"exp as text",
         Json{{"accessToken", "a." + vdrm_test::base64url(R"({"exp":"9999999999"})") + ".c"}}.dump(),
         std::nullopt},
        {"padded payload",
         Json{{"accessToken", "a." + vdrm_test::base64url(R"({"exp":9999999999})") + "==.c"}}.dump(),
         AuthSession{"", "", ""}},
        {"no dot", Json{{"accessToken", "abc"}}.dump(), std::nullopt},
        {"bad base64", Json{{"accessToken", "a.$$$.c"}}.dump(), std::nullopt},
        {"token not a string", Json{{"accessToken", 5}}.dump(), std::nullopt},
        {"not JSON", "{", std::nullopt},
        {"foreign protected token", Json{{"accessToken", "prot:v1:AAAA"}}.dump(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(file, c.text);
        auto got = parse_session_file(file);
        ASSERT_EQ(got.has_value(), c.expect.has_value());
        if (got && !c.expect->access_token.empty()) {
            EXPECT_EQ(*got, *c.expect);
        }
        EXPECT_TRUE(std::filesystem::exists(file));  // never removed for being bad
    }
}

TEST(SessionFile, SavedProtectedWithMode0600AndReadBack) {
    IsolatedDirs dirs;
    const std::string token = token_expiring_in(3600);
    ASSERT_TRUE(save_session({token, "демо", "100000000000000001"}));
    const auto file = dirs.data.path() / kSessionFileName;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    const std::string text = read(file);
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    const Json doc = Json::parse(text);
    // The ordered JSON type keeps the order of the file, so this checks which key was written
    // first. A sorting type would put "TID" ahead of it.
    EXPECT_EQ(doc.begin().key(), "accessToken");
    EXPECT_TRUE(is_protected_token(doc["accessToken"].get<std::string>()));
    // Pins the layout: two-space indent, non-ASCII text written as it is rather than as escapes,
    // and another member after the login.
    EXPECT_NE(text.find("\n  \"login\": \"демо\",\n"), std::string::npos);
    EXPECT_EQ(load_session(), (AuthSession{token, "демо", "100000000000000001"}));
    // No temporary files left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dirs.data.path()), {}), 1);
}

TEST(SessionFile, ClearCopiesAreMigratedAndTheOlderFileIsLeftAsItIs) {
    IsolatedDirs dirs;
    const std::string token = token_expiring_in(3600);
    const auto native = dirs.data.path() / kSessionFileName;
    const auto legacy = dirs.data.path() / kLegacySessionFileName;

    HeldIoJobs io;
    write(native, Json{{"accessToken", token}, {"login", "a"}, {"TID", "1"}}.dump());
    ASSERT_EQ(load_session(), (AuthSession{token, "a", "1"}));
    // The protected copy is written by an I/O thread: the start does not wait for its fsync.
    EXPECT_NE(read(native).find(token), std::string::npos);
    EXPECT_EQ(io.run(), 1u);
    EXPECT_EQ(read(native).find(token), std::string::npos);

    // An expired native file does not hide a valid older one, which is saved protected beside it;
    // the older file is another client's and stays byte for byte.
    write(native, Json{{"accessToken", token_expiring_in(-10)}}.dump());
    // The TID is a number here and is expected back as the text "2".
    const std::string older = Json{{"accessToken", token}, {"login", "b"}, {"TID", 2}}.dump();
    write(legacy, older);
    ASSERT_EQ(load_session(), (AuthSession{token, "b", "2"}));
    EXPECT_EQ(io.run(), 1u);
    EXPECT_EQ(read(legacy), older);
    EXPECT_EQ(read(native).find(token), std::string::npos);
    // This time the session comes from the protected native copy, so nothing is queued.
    EXPECT_EQ(load_session(), (AuthSession{token, "b", "2"}));
    EXPECT_EQ(io.run(), 0u) << "a protected file is not written again";
}

// A copy queued at the start never undoes what came after it: a log-out, or a sign-in's own save.
TEST(SessionFile, AQueuedProtectedCopyYieldsToALaterLogOutOrSave) {
    IsolatedDirs dirs;
    HeldIoJobs io;
    const std::string token = token_expiring_in(3600), other = token_expiring_in(7200);
    const auto native = dirs.data.path() / kSessionFileName;
    write(native, Json{{"accessToken", token}}.dump());
    ASSERT_TRUE(load_session());
    // The order matters: the load has queued a copy, the log-out removes the file, and only then
    // does the copy run. A copy that wrote without checking would bring the ended session back.
    delete_session(token);
    io.run();
    EXPECT_FALSE(std::filesystem::exists(native)) << "the log-out stands";

    write(native, Json{{"accessToken", token}}.dump());
    ASSERT_TRUE(load_session());
    // The save is on disk when the call returns, ahead of the held copy. A stale copy written over
    // it would make the last load return the first token.
    ASSERT_TRUE(save_session({other, "new", "100000000000000009"}));
    io.run();
    EXPECT_EQ(load_session(), (AuthSession{other, "new", "100000000000000009"}));
}

TEST(SessionFile, LogOutLeavesTheOlderFileButItsSessionStaysEnded) {
    IsolatedDirs dirs;
    const std::string token = token_expiring_in(3600);
    const auto legacy = dirs.data.path() / kLegacySessionFileName;
    ASSERT_TRUE(save_session({token, "", ""}));
    const std::string older = Json{{"accessToken", token}}.dump();
    write(legacy, older);
    delete_session(token);
    EXPECT_FALSE(std::filesystem::exists(dirs.data.path() / kSessionFileName));
    EXPECT_EQ(read(legacy), older);
    EXPECT_FALSE(load_session()) << "the next start is not signed in again by the older file";
    // The refused load must not have copied the older session into the native file either.
    EXPECT_FALSE(std::filesystem::exists(dirs.data.path() / kSessionFileName));
    delete_session(token);  // nothing there: no failure
    // A new session in the older file (its own client signed in again) is taken up.
    const std::string other = token_expiring_in(7200);
    // The end applies to one session, not to the older file as a whole, so a different token there
    // is accepted.
    write(legacy, Json{{"accessToken", other}}.dump());
    EXPECT_EQ(load_session(), (AuthSession{other, "", ""}));
}

// Two clients on one data folder: a log-out removes the file of its own session, and one it cannot
// use (bad, expired), but not the session another client signed in with since.
TEST(SessionFile, LogOutRemovesOnlyItsOwnSession) {
    IsolatedDirs dirs;
    const std::string mine = token_expiring_in(3600), theirs = token_expiring_in(7200);
    const auto native = dirs.data.path() / kSessionFileName;
    // Rows run in order and each plants its own file at the same path. The row that stays must
    // come last, because the check after the loop loads the session it leaves behind.
    struct Case {
        const char* name;
        std::function<void()> there;
        bool stays;
    } cases[] = {
        {"its own",
         [&] {
             ASSERT_TRUE(save_session({mine, "", ""}));
         },
         false},
        {"expired",
         [&] {
             write(native, Json{{"accessToken", token_expiring_in(-10)}}.dump());
         },
         false},
        {"malformed", [&] { write(native, "{"); }, false},
        {"another's",
         [&] {
             ASSERT_TRUE(save_session({theirs, "alice", "100000000000000002"}));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.there();
        delete_session(mine);
        EXPECT_EQ(std::filesystem::exists(native), c.stays);
    }
    EXPECT_EQ(load_session(), (AuthSession{theirs, "alice", "100000000000000002"})) << "not the one left";
}

TEST(SessionFile, NothingWrittenWhenTheKeyCannotBeMade) {
    TempDir data;
    EnvVar d("VDRM_DATA_DIR", data.path().string());
    // Folders cannot be created under /proc, even by root, so making the key fails whoever runs
    // the test.
    EnvVar k("VDRM_KEY_DIR", "/proc/no-such-place");
    // Without a key the save reports failure rather than falling back to a token in clear, and no
    // session file appears.
    EXPECT_FALSE(save_session({token_expiring_in(3600), "", ""}));
    EXPECT_FALSE(std::filesystem::exists(data.path() / kSessionFileName));
}

}  // namespace
}  // namespace tamvex
