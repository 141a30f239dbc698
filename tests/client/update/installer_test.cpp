/*
 * Runs the self-update from archive bytes to a restarted client, with real zip files, real shell
 * scripts and a throwaway install folder. prepare_update checks the bytes and unpacks them into a
 * private folder under the temp root, and launch_update_script then starts the script that waits
 * for the old process, copies the files and starts the program again. The programs are small shell
 * scripts that write "old" or "new" to a marker file, so the marker tells which build was started
 * and the log tells why. The later tests cover quoting, the button's state changes and the whole
 * path with a download over TLS.
 */
#include "update/installer.h"
#include "testing/files.h"
#include "testing/tied_child.h"

#include "server/test_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace tamvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_files::slurp;

// One archive member. A name that ends in a slash becomes a folder entry and its data is not used.
struct ZipEntry {
    std::string name;
    std::string data;
    mode_t mode = 0100644;  // S_IFREG | 0644; S_IFLNK for a link whose data is its target
};

// Archives are built with the same library the client reads them with; a stored random pad makes
// them pass the size floor.
std::string make_zip(std::vector<ZipEntry> entries, bool pad = true) {
    // The pad is 600 * 1024 = 614400 bytes. It goes in under the bare name pad.bin, so it stays at
    // the top of the archive even when the other entries sit in a folder.
    if (pad) {
        // A fixed seed gives the same bytes on each run, so a failure can be repeated.
        std::mt19937 rng(7);
        std::string noise(600 * 1024, '\0');
        for (auto& c : noise) c = static_cast<char>(rng());
        entries.push_back({"pad.bin", std::move(noise)});
    }
    char tmpl[] = "/tmp/tamvex-zip-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ::close(fd);
    int err = 0;
    zip_t* z = zip_open(tmpl, ZIP_TRUNCATE, &err);
    for (const auto& e : entries) {
        // The last argument 0 means libzip neither copies nor frees the buffer, and it reads it
        // only in zip_close. The entries must therefore stay alive and unchanged until then.
        zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
        zip_int64_t idx = e.name.back() == '/' ? zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8)
                                               : zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        // zip_file_add takes over the source, but zip_dir_add never sees it, so for a folder it
        // has to be freed here.
        if (e.name.back() == '/') zip_source_free(src);
        // For Unix entries the file mode sits in the upper 16 bits of the external attributes.
        // This is how the program's 0100755 and a link's 0120777 get into the archive.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(e.mode) << 16);
        if (e.name == "pad.bin") zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    // The archive is written out only here, so the file can't be read back any earlier.
    zip_close(z);
    std::string bytes = slurp(tmpl);
    ::unlink(tmpl);
    return bytes;
}

// A program that says who it is in a marker file, standing in for the client.
std::string dummy_program(const fs::path& marker, const std::string& who) {
    // The marker path is quoted for the shell because the install path holds an apostrophe. The
    // who text goes between plain single quotes, so it must not contain one itself.
    return "#!/bin/sh\nprintf '%s' '" + who + "' > " + shell_quote(marker.string()) + "\n";
}

// Gives the pid of a process that has already ended. The child is reaped before the return, since
// a zombie would still count as existing when the script looks for it.
int dead_pid() {
    pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

// Polls every 20 ms until the file has content, and returns false once the limit has passed.
bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit = 15s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        // The writer creates the file before it writes: wait for the content too.
        std::error_code ec;
        // On an error file_size returns the largest value of its type, which is also above 0.
        // Without the check of ec a missing file would count as ready.
        if (fs::file_size(p, ec) > 0 && !ec) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The script ends after it has started the client again; wait for the process itself.
int run_script(const InstallPlan& plan) {
    // A script that could not be started gives -1. Otherwise the result is the raw wait status,
    // which is 0 only for a normal exit with code 0.
    auto pid = launch_update_script(plan);
    if (!pid) return -1;
    int status = 0;
    ::waitpid(*pid, &status, 0);
    return status;
}

// A temporary install: the old client and one old library, under a path with an apostrophe, a space
// and a dollar sign (every path in the script must stay one word).
class InstallerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tamvex-install-XXXXXX";
        // mkdtemp makes the outer folder and the install goes one level below it, under the
        // awkward name. TearDown therefore removes the parent, which takes everything with it.
        root_ = fs::path(::mkdtemp(tmpl)) / "it's a $HOME";
        app_ = root_ / "app dir";
        temp_ = root_ / "temp";
        fs::create_directories(app_);
        fs::create_directories(temp_);
        marker_ = root_ / "started";
        // The name differs from the one in the archive, so the tests can see that the new program
        // is put under the name the user chose.
        program_ = app_ / "my-client";  // renamed by the user
        std::ofstream(program_) << dummy_program(marker_, "old");
        fs::permissions(program_, fs::perms(0755));
        std::ofstream(app_ / "lib.txt") << "old lib";
    }
    void TearDown() override { fs::remove_all(root_.parent_path()); }

    // Describes the client that is to be replaced. With pid 0 it names a process that is already
    // gone, so the script has nothing to wait for; a test that needs a running client passes a
    // live pid.
    InstallContext context(int pid = 0) const {
        InstallContext c;
        c.program_file = program_;
        c.temp_root = temp_;
        c.pid = pid ? pid : dead_pid();
        c.wait_seconds = 1;
        return c;
    }
    // An update with the program, a changed library and a file the old install lacks, so that
    // replacing and adding are both exercised. The folder prefix must end in a slash or be empty.
    std::string good_archive(const std::string& folder = "") const {
        return make_zip({{folder + "tamvex-vendrimoor-native", dummy_program(marker_, "new"), 0100755},
                         {folder + "lib.txt", "new lib"},
                         {folder + "extra.txt", "extra"}});
    }
    // Lists what lies in the temp root. An empty list shows that a refused update left no private
    // folder behind.
    std::vector<fs::path> update_folders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(temp_)) out.push_back(e.path());
        return out;
    }

    fs::path root_, app_, temp_, marker_, program_;
};

TEST_F(InstallerTest, ScriptReplacesTheFilesWritesTheLogAndStartsTheNewBuild) {
    const std::string zip = good_archive("build-0.2.45/");
    // The digest is given with spaces and a line break around it, which must be ignored.
    auto plan = prepare_update(zip, "  " + sha256_hex(zip) + "\n", context());
    ASSERT_TRUE(plan) << plan.error();
    struct stat st {};
    ASSERT_EQ(::stat(plan->paths.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a private folder";
    // The single top folder that holds the program becomes the source, so its name does not show
    // up in the file list. The pad lies outside that folder and is missing from the list for the
    // same reason.
    EXPECT_EQ(plan->paths.source.filename(), "build-0.2.45");
    EXPECT_EQ(plan->files, (std::vector<std::string>{"extra.txt", "lib.txt", "tamvex-vendrimoor-native"}));

    // The script has ended when this returns, so the log is complete. The client it started may
    // still be running, hence the wait for the marker below.
    EXPECT_EQ(run_script(*plan), 0);
    ASSERT_TRUE(wait_for_file(marker_)) << "log: " << slurp(plan->paths.log);
    EXPECT_EQ(slurp(marker_), "new");
    EXPECT_EQ(slurp(plan->paths.log), "ok");
    EXPECT_EQ(slurp(app_ / "lib.txt"), "new lib");
    EXPECT_EQ(slurp(app_ / "extra.txt"), "extra");
    EXPECT_EQ(*sha256_file(program_), plan->program_sha256) << "the new build sits under the user's name";
    EXPECT_FALSE(fs::exists(app_ / "tamvex-vendrimoor-native"));
    // After a success the unpacked files, the backup and the archive are gone, while the script
    // and its log remain.
    EXPECT_FALSE(fs::exists(plan->paths.extract));
    EXPECT_FALSE(fs::exists(plan->paths.backup));
    EXPECT_FALSE(fs::exists(plan->paths.archive));
    EXPECT_TRUE(fs::exists(plan->paths.script));
}

TEST_F(InstallerTest, WrongDigestAfterTheCopyRollsBack) {
    const std::string zip = good_archive();
    auto plan = prepare_update(zip, sha256_hex(zip), context());
    ASSERT_TRUE(plan) << plan.error();
    // The new program is not the one that was checked: the copy must not stay.
    std::ofstream(plan->paths.source / "tamvex-vendrimoor-native", std::ios::trunc)
        << dummy_program(marker_, "bad");

    // A rollback also ends with status 0, so only the log and the marker tell it from a success.
    EXPECT_EQ(run_script(*plan), 0);
    ASSERT_TRUE(wait_for_file(marker_)) << "log: " << slurp(plan->paths.log);
    EXPECT_EQ(slurp(marker_), "old") << "the old build is started again";
    EXPECT_EQ(slurp(plan->paths.log), "Проверка установленной программы не прошла.");
    EXPECT_EQ(slurp(app_ / "lib.txt"), "old lib");
    EXPECT_FALSE(fs::exists(app_ / "extra.txt")) << "a new file is removed again";
    // Here the archive has no top folder, so the pad is part of the update and has to be taken
    // back like the other new file.
    EXPECT_FALSE(fs::exists(app_ / "pad.bin"));
    EXPECT_NE(slurp(program_).find("'old'"), std::string::npos);
}

// A file name from the archive reaches the script's failure message as text, never as commands.
TEST_F(InstallerTest, ArchiveNamesInTheFailureMessageRunNothing) {
    // The name tries to close a double-quoted string, run commands through a semicolon, backticks
    // and $(), and leave a single quote open. It holds no slash, so it is one valid file name.
    const std::string name = "a\"; printf injected > \"$LOG.x\"; \"`touch \"$LOG.y\"`$(touch \"$LOG.z\")'";
    const std::string zip = make_zip({{"tamvex-vendrimoor-native", dummy_program(marker_, "new"), 0100755},
                                      {name, "data"}});
    auto plan = prepare_update(zip, sha256_hex(zip), context());
    ASSERT_TRUE(plan) << plan.error();
    fs::create_directory(app_ / name);  // a folder in its place: the copy fails and names the file
    EXPECT_EQ(run_script(*plan), 0);
    ASSERT_TRUE(wait_for_file(marker_)) << "log: " << slurp(plan->paths.log);
    EXPECT_EQ(slurp(plan->paths.log), "Не удалось заменить файл " + name + ".");
    EXPECT_EQ(slurp(marker_), "old");
    // These files would appear if a part of the name ran as shell text with LOG set to the log's
    // path.
    for (const char* suffix : {".x", ".y", ".z"})
        EXPECT_FALSE(fs::exists(plan->paths.log.string() + suffix)) << suffix;
}

TEST_F(InstallerTest, ClientStillRunningTouchesNothing) {
    // The process must outlive the script's wait, and 30 seconds is far more than the wait_seconds
    // of 1 set in context().
    const pid_t busy = testing_children::spawn_tied({"/bin/sleep", "30"});
    ASSERT_GT(busy, 0);
    const std::string zip = good_archive();
    auto plan = prepare_update(zip, sha256_hex(zip), context(busy));
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(run_script(*plan), 0);
    ::kill(busy, SIGKILL);
    ::waitpid(busy, nullptr, 0);
    // The text says 40 although context() sets wait_seconds to 1, so the number in the message
    // does not follow that field.
    EXPECT_EQ(
        slurp(plan->paths.log),
        "Приложение не завершилось за 40 секунд. Закрой Native полностью, включая трей, и попробуй ещё раз.");
    EXPECT_EQ(slurp(app_ / "lib.txt"), "old lib");
    EXPECT_FALSE(fs::exists(marker_)) << "the client is not started a second time";
}

TEST_F(InstallerTest, HostileArchivesAreRefusedWithNothingWrittenOutside) {
    // Covers parent steps, absolute paths, a drive letter, backslashes and links that point
    // outside. Mode 0120777 marks an entry as a link, and its data is then the target.
    const std::vector<std::vector<ZipEntry>> hostile = {
        {{"../x", "escaped"}},
        {{"dir/../../x", "escaped"}},
        {{"/tmp/tamvex-absolute-x", "escaped"}},
        {{"C:/x", "escaped"}},
        {{"..\\x", "escaped"}},
        {{"link", "../../x", 0120777}},
        {{"link", "/etc", 0120777}},
        {{"tamvex-vendrimoor-native", "ok", 0100755}, {"sub/../../x", "late"}},  // checked before any write
    };
    for (const auto& entries : hostile) {
        // make_zip takes the list by value, so the pad is not added to entries and back() still
        // names the hostile entry in the messages.
        const std::string zip = make_zip(entries);
        auto plan = prepare_update(zip, sha256_hex(zip), context());
        EXPECT_FALSE(plan) << entries.back().name;
        EXPECT_TRUE(update_folders().empty())
            << "the private folder is removed again: " << entries.back().name;
        EXPECT_FALSE(fs::exists(temp_ / "x"));
        EXPECT_FALSE(fs::exists(root_ / "x"));
        EXPECT_FALSE(fs::exists("/tmp/tamvex-absolute-x"));
    }
    // A link that stays inside is fine.
    const std::string zip = make_zip({{"tamvex-vendrimoor-native", "#!/bin/sh\n", 0100755},
                                      {"libfoo.so", "lib"},
                                      {"libfoo.so.1", "libfoo.so", 0120777}});
    // A plan that succeeds keeps its private folder, so this case has to come after the loop,
    // which expects the temp root to be empty.
    auto plan = prepare_update(zip, sha256_hex(zip), context());
    ASSERT_TRUE(plan) << plan.error();
    // The link is unpacked as a link with its relative target unchanged, not as a copy of the
    // library.
    EXPECT_EQ(fs::read_symlink(plan->paths.source / "libfoo.so.1"), "libfoo.so");
}

TEST_F(InstallerTest, ArchiveChecksBeforeAnythingIsWritten) {
    const std::string good = good_archive();
    // 524287 is 512 * 1024 - 1, one byte short of 512 KiB. Its own digest is passed along, so the
    // refusal can't come from the checksum.
    std::string small = good.substr(0, 524287);
    // Only the first two bytes change. Length and digest are right, so the error has to come from
    // the content.
    std::string not_zip = "XX" + good.substr(2);
    struct Case {
        std::string bytes;
        std::string sha;
        std::string error;
    };
    // The row with "PK" and 600000 letters has the size and the first two bytes of an archive but
    // can't be opened as one. The last two rows are valid archives, one with the program two
    // folders deep and one without it.
    const Case cases[] = {
        {small, sha256_hex(small), "файл обновления повреждён"},
        {not_zip, sha256_hex(not_zip), "файл обновления повреждён"},
        {good, "", "контрольная сумма не совпала — попробуй ещё раз"},
        {good, sha256_hex(good).substr(1), "контрольная сумма не совпала — попробуй ещё раз"},
        {std::string("PK") + std::string(600000, 'z'),
         sha256_hex(std::string("PK") + std::string(600000, 'z')), "файл обновления повреждён"},
        {make_zip({{"a/b/tamvex-vendrimoor-native", "x"}}), "",
         "Неподдерживаемая структура архива обновления."},
        {make_zip({{"other", "x"}}), "", "В обновлении отсутствует файл Native."},
    };
    for (const auto& c : cases) {
        // An empty digest in a row means "use the right one", except where the checksum error is
        // expected. There it is passed on empty, which must be refused and not read as "no check
        // wanted".
        std::string sha = c.sha.empty() && c.error != "контрольная сумма не совпала — попробуй ещё раз"
                              ? sha256_hex(c.bytes)
                              : c.sha;
        auto plan = prepare_update(c.bytes, sha, context());
        ASSERT_FALSE(plan) << c.error;
        EXPECT_EQ(plan.error(), c.error);
        EXPECT_TRUE(update_folders().empty());
    }
    std::string upper = sha256_hex(good);
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(prepare_update(good, " " + upper + " ", context()));
}

TEST_F(InstallerTest, ProgramFolderMustBeWritable) {
    const std::string zip = good_archive();
    // A stale probe of the same name makes the probe fail.
    std::ofstream(app_ / (".tamvex-write-test-" + std::to_string(::getpid()))) << "";
    auto stale = prepare_update(zip, sha256_hex(zip), context());
    ASSERT_FALSE(stale);
    // rfind with position 0 tests for a prefix. Only the start is compared, because the reason
    // that follows may differ between systems.
    EXPECT_EQ(stale.error().rfind("папка программы недоступна для записи: ", 0), 0u) << stale.error();
    // The stale probe has to go, or the next attempt would fail because of it and not because of
    // the read-only folder.
    fs::remove(app_ / (".tamvex-write-test-" + std::to_string(::getpid())));

    // Declared outside the block so that the result outlives the read-only guard. A default
    // expected holds a value, so the check below also fails if nothing was assigned.
    std::expected<InstallPlan, std::string> locked;
    {
        testing_files::ReadOnly read_only(app_);
        // Where the folder can't be locked, the call would have no reason to fail and the test
        // would prove nothing.
        if (!read_only.held()) GTEST_SKIP() << "the program folder could not be made read-only here";
        locked = prepare_update(zip, sha256_hex(zip), context());
    }
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().rfind("папка программы недоступна для записи: ", 0), 0u);
}

TEST(ShellQuote, EveryTextStaysOneWord) {
    for (std::string text : {"plain", "it's", "a b", "$HOME `id` \"q\" \\ ;|&", "''", "", "\n"}) {
        // The output is read straight from the pipe and not through $(), which would strip the
        // line break from the last text.
        std::string cmd = "printf '%s' " + shell_quote(text);
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[256];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
        EXPECT_EQ(out, text);
    }
}

TEST(UpdateButton, PressAndInstallResult) {
    using K = UpdateState::Kind;
    // The download address and digest are never used here: these functions only turn one state
    // into the next.
    UpdateManifest offer{"0.2.45", "https://h/u.zip", "ab"};
    EXPECT_EQ(press_update_button(UpdateState{K::Checking}).kind, UpdateButtonAction::Kind::Nothing);
    EXPECT_EQ(press_update_button(UpdateState{K::Installing}).kind, UpdateButtonAction::Kind::Nothing);
    EXPECT_EQ(press_update_button(UpdateState{K::UpToDate}).kind, UpdateButtonAction::Kind::Check);
    auto install = press_update_button(UpdateState{K::Available, offer});
    EXPECT_EQ(install.kind, UpdateButtonAction::Kind::Install);
    // The next state is Installing, for which a press does nothing, so a second press can't start
    // a second install.
    EXPECT_EQ(install.next.kind, K::Installing);
    EXPECT_EQ(*install.status_text, "Скачиваю 0.2.45… приложение перезапустится само");

    // After a started install the client has to quit, because the script waits for its process to
    // end before it copies.
    EXPECT_TRUE(apply_install_result(std::expected<void, std::string>{}, offer).quit);
    // With no result at all the offer becomes available again and no text is shown, so the user
    // can simply press once more.
    auto none = apply_install_result(std::nullopt, offer);
    EXPECT_EQ(none.state, (UpdateState{K::Available, offer}));
    EXPECT_FALSE(none.status_text);
    auto failed = apply_install_result(
        std::expected<void, std::string>(std::unexpected("файл обновления повреждён")), offer);
    EXPECT_FALSE(failed.quit);
    EXPECT_EQ(*failed.status_text, "Обновление не удалось: файл обновления повреждён");
}

TEST_F(InstallerTest, DownloadFromTheTestServerOverTls) {
    vdrm_test::TestServer server(vdrm_test::ServerOptions{.tls = true});
    ASSERT_TRUE(server.start());
    const std::string zip = good_archive();
    server.add_static_file("/dl/update.zip", zip, "application/zip");
    // The client gets the test server's CA file, without which it would refuse the certificate.
    ApiClient client(server.base_url(), ApiClientOptions{server.ca_file()});

    // Plain http is refused before any request.
    auto plain = install_update(client, "http://127.0.0.1:1/update.zip", sha256_hex(zip), context());
    EXPECT_EQ(plain.error(), "адрес обновления должен начинаться с https://");
    auto missing = install_update(client, server.base_url() + "/dl/none.zip", sha256_hex(zip), context());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "ошибка сервера 404");
    auto wrong =
        install_update(client, server.base_url() + "/dl/update.zip", std::string(64, '0'), context());
    EXPECT_EQ(wrong.error(), "контрольная сумма не совпала — попробуй ещё раз");

    // Success means only that the script was started. It runs on by itself, so the test has to
    // poll for the results.
    ASSERT_TRUE(install_update(client, server.base_url() + "/dl/update.zip", sha256_hex(zip), context()));
    ASSERT_TRUE(wait_for_file(marker_)) << "the detached script installed and restarted the client";
    EXPECT_EQ(slurp(marker_), "new");
    auto folders = update_folders();
    ASSERT_EQ(folders.size(), 1u) << "earlier attempts' folders are gone";
    // The marker is written by the restarted client and the log by the script. Neither order is
    // certain, so the log needs a wait of its own.
    ASSERT_TRUE(wait_for_file(folders[0] / "update.log"));
    EXPECT_EQ(slurp(folders[0] / "update.log"), "ok");
    EXPECT_EQ(slurp(app_ / "lib.txt"), "new lib");
}

}  // namespace
}  // namespace tamvex
