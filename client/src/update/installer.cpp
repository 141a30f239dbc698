/*
 * Takes an update from its download to a detached shell script that swaps the program's files once
 * the client has ended. install_update fetches the package, prepare_update checks its sum, unpacks
 * it into a new temporary folder and fills an InstallPlan, and launch_update_script starts the
 * script built from that plan. The script waits for the client's pid, so the client has to quit
 * after a successful launch; apply_install_result turns that success into the quit request.
 * Failures up to the launch come back as text, with the installed files not yet replaced.
 */
#include "update/installer.h"

#include "crypto/openssl_init.h"
#include "platform/system_errors/system_errors.h"
#include "util/fd_io.h"
#include "util/shared_library.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

// Handed to posix_spawn, so the script, and the program it starts again, get the client's
// environment.
extern char** environ;

namespace tamvex {

namespace fs = std::filesystem;

namespace {

// The archive library is loaded by the first unpack: only an update needs it, and it brings two
// libraries of its own that the start would map for nothing.
// clang-format off
#define TAMVEX_ZIP_FUNCTIONS(X)                                                                     \
    X(zip_open) X(zip_discard) X(zip_get_num_entries) X(zip_get_name)                               \
    X(zip_file_get_external_attributes) X(zip_fopen_index) X(zip_fread) X(zip_fclose)
// clang-format on
constexpr const char* kZipSoname = "libzip.so.4";
constexpr const char* kZipMissing = "нет библиотеки libzip.so.4";

// One member for each function in the list above. Check loaded before the first zip_* call, as
// unpack_update_archive does.
struct ZipLib {
    bool loaded = false;
    TAMVEX_ZIP_FUNCTIONS(TAMVEX_LIB_MEMBER)
};

// The struct and this loader use the bare function names, so both must stay above the #defines,
// which would turn those names into zip_lib() expressions.
TAMVEX_LIB_LOADER(ZipLib, zip_lib, kZipSoname, TAMVEX_ZIP_FUNCTIONS)

// The zip_* calls below go through the loaded library.
#define zip_open (zip_lib().zip_open)
#define zip_discard (zip_lib().zip_discard)
#define zip_get_num_entries (zip_lib().zip_get_num_entries)
#define zip_get_name (zip_lib().zip_get_name)
#define zip_file_get_external_attributes (zip_lib().zip_file_get_external_attributes)
#define zip_fopen_index (zip_lib().zip_fopen_index)
#define zip_fread (zip_lib().zip_fread)
#define zip_fclose (zip_lib().zip_fclose)

std::string errno_text(int err) {
    return system_error_text(err);
}

// Only A to Z change; other bytes, UTF-8 ones included, pass through whatever the locale. It
// serves both the checksum and the file names.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// 0x09 to 0x0D covers tab, line feed, vertical tab, form feed and carriage return. The result is a
// view into the argument and must not outlive it.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || (s.front() >= 0x09 && s.front() <= 0x0D))) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || (s.back() >= 0x09 && s.back() <= 0x0D))) s.remove_suffix(1);
    return s;
}

// With exclusive set, an existing file is an error; without it the file is emptied first.
// O_NOFOLLOW refuses a symlink as the last path part in either case. The umask can still take bits
// away from mode.
std::expected<void, std::string> write_file(const fs::path& p, std::string_view bytes, mode_t mode,
                                            bool exclusive) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    int fd = ::open(p.c_str(), flags, mode);
    if (fd < 0) return std::unexpected(errno_text(errno));
    // The error number comes from write_all's result and not from errno, which the close() in
    // between may change.
    if (int err = write_all(fd, bytes); err != 0) {
        ::close(fd);
        return std::unexpected(errno_text(err));
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) return std::unexpected(errno_text(errno));
    return {};
}

// Splits an archive name into its parts; refuses anything that could leave the target.
std::expected<std::vector<std::string>, std::string> safe_parts(std::string_view name) {
    if (name.empty()) return std::unexpected("пустое имя в архиве");
    if (name.front() == '/') return std::unexpected("абсолютный путь в архиве: " + std::string(name));
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\')
            return std::unexpected("недопустимое имя в архиве: " + std::string(name));
    // Refuses drive-style names such as "C:x", which hold no slash at the front.
    if (name.size() >= 2 && name[1] == ':')
        return std::unexpected("абсолютный путь в архиве: " + std::string(name));
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // The bound includes name.size(), so a trailing slash ends in one empty part, which is
    // dropped. "a//./b/" gives {"a", "b"}, while "a/../b" is refused even though it would stay
    // inside.
    while (pos <= name.size()) {
        std::size_t slash = name.find('/', pos);
        std::string_view part =
            name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (part == "..") return std::unexpected("путь за пределы архива: " + std::string(name));
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    if (parts.empty()) return std::unexpected("пустое имя в архиве");
    return parts;
}

// The __KEY__ words are filled in by build_update_script. replace_file saves the old file as
// backup number n and records it before copying, so rollback also covers a file whose copying
// failed half way; it goes from the newest record to the oldest and deletes files that did not
// exist before. The new copy is written beside the target and then renamed over it, so the target
// is never seen half written. If the client does not end in time, nothing is replaced or started;
// otherwise the program is started again, after a rollback too.
constexpr std::string_view kScriptTemplate = R"SH(#!/bin/sh
# Installs a downloaded update once the client has ended, keeping copies for a rollback.
PID=__PID__
WAIT=__WAIT__
ZIP=__ZIP__
EXTRACT=__EXTRACT__
SOURCE=__SOURCE__
BACKUP=__BACKUP__
APP=__APP__
EXE=__EXE__
LOG=__LOG__
EXPECTED=__SHA__

failed=0
running=0
msg=""
n=0
NL='
'

fail() {
  failed=1
  msg=$1
}

# Copies the new file over its target; the old one goes to the backup first.
replace_file() {
  src=$1
  target=$2
  copy="$BACKUP/$n"
  existed=0
  if [ -e "$target" ]; then
    cp -p -- "$target" "$copy" || return 1
    existed=1
  fi
  eval "t_$n=\$target; b_$n=\$copy; e_$n=\$existed"
  n=$((n + 1))
  cp -p -- "$src" "$target.tamvex-new" && mv -f -- "$target.tamvex-new" "$target"
}

rollback() {
  i=$n
  while [ "$i" -gt 0 ]; do
    i=$((i - 1))
    eval "t=\$t_$i; b=\$b_$i; e=\$e_$i"
    if [ "$e" = 1 ]; then
      if ! cp -p -- "$b" "$t.tamvex-old" || ! mv -f -- "$t.tamvex-old" "$t"; then
        msg="$msg${NL}Не удалось восстановить файл: $t"
      fi
    else
      rm -f -- "$t"
    fi
  done
}

install() {
  waited=0
  while kill -0 "$PID" 2>/dev/null; do
    if [ "$waited" -ge "$WAIT" ]; then
      running=1
      fail "Приложение не завершилось за 40 секунд. Закрой Native полностью, включая трей, и попробуй ещё раз."
      return
    fi
    sleep 1
    waited=$((waited + 1))
  done
  mkdir -p -- "$BACKUP" || { fail "Не удалось создать папку для отката."; return; }
__FILES__
  actual=$(sha256sum -- "$EXE" 2>/dev/null) || actual=""
  actual=${actual%% *}
  if [ "$actual" != "$EXPECTED" ]; then
    fail "Проверка установленной программы не прошла."
    return
  fi
  printf '%s' "ok" > "$LOG"
  rm -rf -- "$EXTRACT" "$BACKUP" "$ZIP"
}

install
if [ "$failed" = 1 ]; then
  rollback
  printf '%s' "$msg" > "$LOG"
fi
if [ "$running" = 0 ]; then
  if [ -x "$EXE" ]; then
    (cd / && exec setsid "$EXE" </dev/null >/dev/null 2>&1 &) || failed=1
  else
    failed=1
    msg="$msg${NL}Не удалось запустить Native: нет программы $EXE"
    printf '%s' "$msg" > "$LOG"
  fi
fi
if [ "$failed" = 1 ] && command -v notify-send >/dev/null 2>&1; then
  notify-send "Tamvex Vendrimoor Native" "Обновление Native не установлено.${NL}$msg${NL}${NL}Подробности: $LOG" 2>/dev/null || true
fi
exit 0
)SH";

// The search goes on behind the inserted value, so a value that contains its own key is not
// replaced again and the loop ends.
void replace_all(std::string& text, std::string_view key, const std::string& value) {
    for (std::size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size()))
        text.replace(pos, key.size(), value);
}

}  // namespace

// Inside single quotes the shell takes every character as it is, except the quote itself. That one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text
// gives '', which is still one argument.
std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out += "'";
    return out;
}

namespace {

std::string to_hex(const unsigned char* d, unsigned len) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        // High half first: the byte 0xAF gives "af". The digits are lower case, which the
        // comparisons with the offered checksum and with sha256sum's output depend on.
        out.push_back(hex[d[i] >> 4]);
        out.push_back(hex[d[i] & 15]);
    }
    return out;
}

// Earlier attempts left their private folders behind; only ours, only real folders.
void remove_stale_update_folders(const fs::path& tmp) {
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields an empty loop, so a failed
    // clean-up does not stop the update.
    for (const auto& e : fs::directory_iterator(tmp, ec)) {
        const std::string name = e.path().filename().string();
        // The prefix must stay the same as the one in prepare_update's mkdtemp template, or old
        // folders are no longer found.
        if (name.rfind("tamvex-native-update-", 0) != 0) continue;
        struct stat st {};
        // lstat looks at the entry itself, so a symlink to a folder does not count as a folder and
        // is skipped.
        if (::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        std::error_code ignore;
        fs::remove_all(e.path(), ignore);
    }
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    init_openssl();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    return to_hex(digest, len);
}

// Hashes in pieces of 64 KiB, so the whole file is never held in memory. The result has the same
// form as sha256_hex: 64 lower-case hex digits.
std::expected<std::string, std::string> sha256_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(errno_text(errno));
    init_openssl();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually comes up short and sets the stream's fail state, yet it has
        // delivered bytes; gcount() decides, not the state.
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    return to_hex(digest, len);
}

// Works in two passes: the first checks and collects every entry, the second writes them. A
// failure in the second pass leaves what was already written; prepare_update then removes the
// whole folder.
std::expected<void, std::string> unpack_update_archive(const fs::path& zip_path, const fs::path& dest) {
    if (!zip_lib().loaded) return std::unexpected(kZipMissing);
    int err = 0;
    // ZIP_CHECKCONS asks libzip for stricter consistency checks, so a damaged archive is more
    // likely to fail here than during the reading.
    zip_t* za = zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) return std::unexpected("файл обновления повреждён");
    // Closes the archive on every return below. zip_discard drops it without writing anything
    // back.
    struct Closer {
        zip_t* z;
        ~Closer() { zip_discard(z); }
    } closer{za};

    const zip_int64_t count = zip_get_num_entries(za, 0);
    // Check every name before writing anything: a hostile archive leaves no trace.
    struct Entry {
        zip_uint64_t index;
        std::vector<std::string> parts;
        bool dir, link;
        mode_t mode;
    };
    std::vector<Entry> entries;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw) return std::unexpected("файл обновления повреждён");
        std::string_view name(raw);
        auto parts = safe_parts(name);
        if (!parts) return std::unexpected(parts.error());
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attr);
        // Archives made on Unix keep the file mode in the upper 16 bits: 0x81ED0000 gives 0x81ED,
        // octal 100755, a regular executable file. For other systems the mode stays 0, so the
        // entry is no link and gets 0644.
        mode_t unix_mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attr >> 16) : 0;
        bool link = S_ISLNK(unix_mode);
        bool dir = name.back() == '/' || S_ISDIR(unix_mode);
        // Only the question whether anyone may execute the file survives; setuid and other special
        // bits are dropped.
        mode_t mode = (unix_mode & 0111) ? 0755 : 0644;
        entries.push_back(Entry{static_cast<zip_uint64_t>(i), std::move(*parts), dir, link, mode});
    }
    for (const auto& e : entries) {
        fs::path target = dest;
        for (const auto& p : e.parts) target /= p;
        std::error_code ec;
        if (e.dir) {
            fs::create_directories(target, ec);
            if (ec) return std::unexpected(system_error_text(ec));
            continue;
        }
        // An archive may list "a/b" with no entry for "a/", so the parent is made here. A folder
        // that already exists is no error.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(system_error_text(ec));
        zip_file_t* zf = zip_fopen_index(za, e.index, 0);
        if (!zf) return std::unexpected("файл обновления повреждён");
        std::string data;
        char buf[1 << 16];
        zip_int64_t n;
        while ((n = zip_fread(zf, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
        zip_fclose(zf);
        // zip_fread gives 0 at the end and a negative number on an error, so only the sign tells a
        // full read from a broken one.
        if (n < 0) return std::unexpected("файл обновления повреждён");
        if (e.link) {
            // A link may point sideways or down, never up or to an absolute place.
            auto to = safe_parts(data);
            // For a link the entry's content is its target. Empty content already fails in
            // safe_parts, so front() is not reached on an empty string.
            if (!to || data.front() == '/')
                return std::unexpected("ссылка за пределы архива: " + e.parts.back());
            if (::symlink(data.c_str(), target.c_str()) != 0) return std::unexpected(errno_text(errno));
            continue;
        }
        // Exclusive creation makes a second entry with the same path an error instead of letting
        // it overwrite the first.
        if (auto r = write_file(target, data, e.mode, true); !r) return std::unexpected(r.error());
    }
    return {};
}

// Needs a complete plan: the paths, the file list, the program's file and folder, and its checksum
// all go into the text. Strings pass through shell_quote, numbers go in bare.
std::string build_update_script(const InstallPlan& plan, int pid, int wait_seconds) {
    std::string text(kScriptTemplate);
    std::string files;
    for (const auto& name : plan.files) {
        // The main program replaces the program file under whatever name the user gave it.
        fs::path target =
            lower_ascii(name) == kMainProgramName ? plan.program_file : plan.program_folder / name;
        // Gives one line per file, such as replace_file '/tmp/u/x/a' '/opt/app/a' || { fail ...;
        // return; }. The return leaves the script's install function, so the first failure skips
        // the remaining files and leads to the rollback.
        files += "  replace_file " + shell_quote((plan.paths.source / name).string()) + " " +
                 shell_quote(target.string()) + " || { fail \"Не удалось заменить файл \"" + shell_quote(name) +
                 "\".\"; return; }\n";
    }
    replace_all(text, "__PID__", std::to_string(pid));
    replace_all(text, "__WAIT__", std::to_string(wait_seconds));
    replace_all(text, "__ZIP__", shell_quote(plan.paths.archive.string()));
    replace_all(text, "__EXTRACT__", shell_quote(plan.paths.extract.string()));
    replace_all(text, "__SOURCE__", shell_quote(plan.paths.source.string()));
    replace_all(text, "__BACKUP__", shell_quote(plan.paths.backup.string()));
    replace_all(text, "__APP__", shell_quote(plan.program_folder.string()));
    replace_all(text, "__EXE__", shell_quote(plan.program_file.string()));
    replace_all(text, "__LOG__", shell_quote(plan.paths.log.string()));
    replace_all(text, "__SHA__", shell_quote(plan.program_sha256));
    // Goes in last, so the other keys are not looked for inside the file names and paths it
    // brings.
    replace_all(text, "__FILES__", files);
    return text;
}

// Cheap checks come first, and nothing on disk is touched until the checksum matches. On success
// the new folder stays for the script to use; the running program is not changed here.
std::expected<InstallPlan, std::string> prepare_update(std::string_view archive, std::string_view sha256,
                                                       const InstallContext& context) {
    // 524288 bytes is 512 KiB; anything smaller is taken for a broken download. A ZIP file with
    // entries starts with "PK".
    if (archive.size() < 524288 || archive.substr(0, 2) != "PK")
        return std::unexpected("файл обновления повреждён");
    if (sha256_hex(archive) != lower_ascii(trim_ascii(sha256)))
        return std::unexpected("контрольная сумма не совпала — попробуй ещё раз");

    InstallPlan plan;
    fs::path tmp = context.temp_root                                 ? *context.temp_root
                   : std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? fs::path(std::getenv("TMPDIR"))
                                                                     : fs::path("/tmp");
    // Has to run before mkdtemp, since the new folder's name would match the same prefix.
    remove_stale_update_folders(tmp);
    // A private folder with an unguessable name: nobody else can plant files in it.
    std::string tmpl = (tmp / "tamvex-native-update-XXXXXX").string();
    // mkdtemp writes the chosen name over the XXXXXX in place, so the string must be writable and
    // is read again below as the folder's path.
    if (!::mkdtemp(tmpl.data())) return std::unexpected(errno_text(errno));
    UpdatePaths& p = plan.paths;
    p.folder = tmpl;
    p.archive = p.folder / "update.zip";
    p.extract = p.folder / "x";
    p.log = p.folder / "update.log";
    p.script = p.folder / "update.sh";
    p.backup = p.folder / "backup";
    // Every failure after mkdtemp has to return through this, or the temporary folder stays
    // behind.
    auto give_up = [&](std::string text) -> std::expected<InstallPlan, std::string> {
        std::error_code ec;
        fs::remove_all(p.folder, ec);
        return std::unexpected(std::move(text));
    };

    if (auto r = write_file(p.archive, archive, 0600, true); !r) return give_up(r.error());
    if (::mkdir(p.extract.c_str(), 0700) != 0) return give_up(errno_text(errno));
    if (auto r = unpack_update_archive(p.archive, p.extract); !r) return give_up(r.error());

    // The source is the first folder of the archive when it has one, else its top.
    std::error_code ec;
    p.source = p.extract;
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(p.extract, ec))
        if (e.is_directory(ec) && !e.is_symlink(ec)) dirs.push_back(e.path());
    // The directory order is unspecified; sorting makes the choice repeatable. With folders "b"
    // and "a" in the archive, "a" becomes the source.
    std::sort(dirs.begin(), dirs.end());
    if (!dirs.empty()) p.source = dirs.front();
    bool main_found = false;
    for (const auto& e : fs::directory_iterator(p.source, ec)) {
        // The script copies single files, so a source with a folder inside is refused as a whole.
        if (e.is_directory(ec) && !e.is_symlink(ec))
            return give_up("Неподдерживаемая структура архива обновления.");
        std::string name = e.path().filename().string();
        plan.files.push_back(name);
        if (name == kMainProgramName) main_found = true;
    }
    std::sort(plan.files.begin(), plan.files.end());
    if (!main_found) return give_up("В обновлении отсутствует файл Native.");
    // The unpacked file may have 0644 when the archive held no Unix mode. The script copies modes
    // along and starts the program only if it is executable, so the bit is set here.
    const fs::path new_main = p.source / std::string(kMainProgramName);
    ::chmod(new_main.c_str(), 0755);
    // The package's checksum says nothing about a single file, so the program gets its own; the
    // script compares it with the installed copy.
    auto digest = sha256_file(new_main);
    if (!digest) return give_up(digest.error());
    plan.program_sha256 = *digest;

    if (context.program_file) {
        plan.program_file = *context.program_file;
    } else {
        // On Linux this link names the running executable, wherever it was started from.
        plan.program_file = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return give_up(system_error_text(ec));
    }
    plan.program_folder = plan.program_file.parent_path();
    // A bare name such as "client" has no parent path, which would leave the script without a
    // target folder.
    if (plan.program_folder.empty()) return give_up("не найдена папка приложения");

    // A pid of 0 in the context stands for this process, the one the script waits for.
    const int pid = context.pid ? context.pid : static_cast<int>(::getpid());
    const fs::path probe = plan.program_folder / (".tamvex-write-test-" + std::to_string(::getpid()));
    // Creating and removing an empty file shows whether the folder can be written to while the
    // client is still running and can report it.
    if (auto r = write_file(probe, "", 0600, true); !r)
        return give_up("папка программы недоступна для записи: " + r.error());
    if (::unlink(probe.c_str()) != 0)
        return give_up("не удалось убрать проверку доступа: " + errno_text(errno));

    // Comes last because the script's text is built from the finished plan.
    if (auto r = write_file(p.script, build_update_script(plan, pid, context.wait_seconds), 0700, true); !r)
        return give_up(r.error());
    return plan;
}

// Success means only that the shell was started and returns its pid; the outcome of the
// installation goes to the script's log.
std::expected<int, std::string> launch_update_script(const InstallPlan& plan) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // outlives the client and its session
    std::string sh = "/bin/sh";
    std::string script = plan.paths.script.string();
    char* argv[] = {sh.data(), script.data(), nullptr};
    pid_t child = 0;
    // posix_spawn returns the error number itself, so rc and not errno goes into the message.
    // Passing the script to /bin/sh as an argument means its own execute bit is not needed.
    int rc = posix_spawn(&child, sh.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected("не удалось запустить установку: " + errno_text(rc));
    return static_cast<int>(child);
}

std::expected<void, std::string> install_update(const ApiClient& client, std::string_view url,
                                                std::string_view sha256, const InstallContext& context) {
    // The package is code that will run: only over a verified TLS connection.
    if (url.size() < 8 || url.substr(0, 8) != "https://")
        return std::unexpected("адрес обновления должен начинаться с https://");
    auto bytes = client.download(url);
    if (!bytes) return std::unexpected(bytes.error().user_text());
    auto plan = prepare_update(*bytes, sha256, context);
    if (!plan) return std::unexpected(plan.error());
    auto started = launch_update_script(*plan);
    if (!started) return std::unexpected(started.error());
    return {};
}

// Only reads the state and describes what the press should lead to; the caller carries it out.
// While a check or an installation is running, the action stays as constructed.
UpdateButtonAction press_update_button(const UpdateState& state) {
    using K = UpdateState::Kind;
    UpdateButtonAction a;
    switch (state.kind) {
        case K::Checking:
        case K::Installing:
            break;
        case K::Idle:
        case K::UpToDate:
            a.kind = UpdateButtonAction::Kind::Check;
            break;
        case K::Available:
            a.kind = UpdateButtonAction::Kind::Install;
            a.next.kind = K::Installing;
            a.next.offer = state.offer;
            a.status_text = "Скачиваю " + state.offer.version + "… приложение перезапустится само";
            break;
    }
    return a;
}

// Three cases: success asks to quit, an error returns to Available with its text, and an empty
// result returns to Available without a text. The offer is put back so that the button can start
// the installation again.
InstallOutcome apply_install_result(const std::optional<std::expected<void, std::string>>& result,
                                    const UpdateManifest& offer) {
    InstallOutcome out;
    if (result && *result) {
        out.quit = true;
        return out;
    }
    out.state.kind = UpdateState::Kind::Available;
    out.state.offer = offer;
    // Success has already returned above, so a result that is present here holds an error and
    // error() may be read.
    if (result) out.status_text = "Обновление не удалось: " + result->error();
    return out;
}

}  // namespace tamvex
