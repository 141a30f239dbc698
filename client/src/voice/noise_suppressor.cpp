/*
 * Loads the DeepFilterNet library and its model from one folder and cleans voice frames with them
 * in place. Loading goes in a fixed order: folder, model, library file, then dlopen, symbol lookup
 * and creation of the state, with each file's owner, mode, size and SHA-256 checked before use.
 * The finished object owns the module and the state and releases both. process() carries filter
 * memory from call to call, so one object serves one stream, with its frames given in order.
 */
#include "voice/noise_suppressor.h"

#include "crypto/openssl_init.h"
#include "platform/system_errors/system_errors.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace tamvex {

// Of the library and model built beside the client.
extern const char* const kDfnModelSha256;
extern const char* const kDfnLibrarySha256;

namespace fs = std::filesystem;

namespace {

constexpr const char* kModelFile = "dfn3.model";
constexpr const char* kLibraryFile = "libtamvex_dfn.so";
constexpr const char* kUnsafe = "Файлы шумодава может изменить другой пользователь";

// Owned by us or root and writable by nobody else.
bool safe_mode(const struct stat& st) {
    // Mode 0644 owned by us passes; 0664 fails on the group bit, and so does 0644 owned by another
    // ordinary user.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

std::expected<void, std::string> check_folder(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
    if (!S_ISDIR(st.st_mode) || !safe_mode(st)) return std::unexpected(kUnsafe);
    return {};
}

// Reads a regular file through one descriptor: its mode is checked on what is read.
std::expected<std::vector<uint8_t>, std::string> read_checked(const fs::path& path, uint64_t limit,
                                                              bool& too_big, bool& unsafe) {
    // The flags let the caller choose its message. They are reset here because the loader passes
    // the same pair for both files.
    too_big = unsafe = false;
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link; O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !safe_mode(st)) {
        ::close(fd);
        unsafe = true;
        return std::unexpected(kUnsafe);
    }
    // Checked before the reserve below, so an oversized file costs no memory.
    if (uint64_t(st.st_size) > limit) {
        ::close(fd);
        too_big = true;
        return std::unexpected("too big");
    }
    std::vector<uint8_t> data;
    data.reserve(size_t(st.st_size));
    std::array<uint8_t, 65536> buf;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The text is taken before close(), which may change errno.
            const std::string err = system_error_text(errno);
            ::close(fd);
            return std::unexpected(err);
        }
        if (n == 0) break;
        // The file may grow after fstat, so the limit is also kept on the bytes really read.
        if (data.size() + size_t(n) > limit) {
            ::close(fd);
            too_big = true;
            return std::unexpected("too big");
        }
        data.insert(data.end(), buf.begin(), buf.begin() + n);
    }
    ::close(fd);
    return data;
}

}  // namespace

// Gives lower-case hex, two digits per byte, so 64 characters. The loader compares strings
// exactly, so the expected hashes must be lower-case too.
std::string sha256_hex(std::span<const uint8_t> bytes) {
    init_openssl();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        // High half first: byte 0xA3 becomes "a3".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::expected<NoiseSuppressorFiles, std::string> default_noise_suppressor_files() {
    std::error_code ec;
    // The link names the running binary itself, so the folder does not depend on the working
    // directory or on how the client was started.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(system_error_text(ec));
    if (!exe.has_parent_path()) return std::unexpected("Нет папки приложения");
    return NoiseSuppressorFiles{exe.parent_path(), kDfnModelSha256, kDfnLibrarySha256};
}

std::expected<std::unique_ptr<NoiseSuppressor>, std::string> load_noise_suppressor(
    const NoiseSuppressorFiles& files) {
    // With an empty folder the library path would have no slash, and dlopen would search the
    // system's library directories instead.
    if (files.folder.empty() || !files.folder.is_absolute()) return std::unexpected("Нет папки приложения");
    if (auto ok = check_folder(files.folder); !ok) return std::unexpected(ok.error());
    bool too_big = false, unsafe = false;
    auto model = read_checked(files.folder / kModelFile, files.model_size_limit, too_big, unsafe);
    if (!model) {
        if (unsafe) return std::unexpected(kUnsafe);
        if (too_big) return std::unexpected("Модель шумодава повреждена");
        return std::unexpected("Нет модели шумодава: " + model.error());
    }
    // The hash is taken over the bytes in memory, and the same bytes go to dfn_create below; the
    // model is not read twice.
    if (sha256_hex(*model) != files.model_sha256) return std::unexpected("Модель шумодава повреждена");

    // The library is checked as it lies on disk; the folder and the file are writable only by us,
    // so what is loaded below is what was checked.
    const fs::path lib_path = files.folder / kLibraryFile;
    auto lib = read_checked(lib_path, 512ull * 1024 * 1024, too_big, unsafe);
    if (!lib) {
        if (unsafe) return std::unexpected(kUnsafe);
        return std::unexpected("Не удалось загрузить шумодав (" + lib.error() + ")");
    }
    if (sha256_hex(*lib) != files.library_sha256) return std::unexpected("Библиотека шумодава повреждена");
    // Only the hash was needed; this frees a buffer that may reach 512 MiB before the library is
    // mapped.
    lib = {};

    ::dlerror();
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a call; RTLD_LOCAL
    // keeps the library's names from serving later loads.
    void* module = ::dlopen(lib_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        return std::unexpected("Не удалось загрузить шумодав (" + library_error_text(::dlerror()) + ")");
    }
    using CreateFn = void* (*)(const uint8_t*, size_t, float, float);
    using HopFn = size_t (*)(void*);
    void* fns[6] = {};
    // The order matters: the casts below pick each function by its index in this list.
    const char* names[6] = {"dfn_create", "dfn_destroy", "dfn_hop", "dfn_in", "dfn_out", "dfn_process"};
    for (int i = 0; i < 6; ++i) {
        fns[i] = ::dlsym(module, names[i]);
        if (!fns[i]) {
            ::dlclose(module);
            return std::unexpected("Библиотека шумодава повреждена");
        }
    }
    void* state = reinterpret_cast<CreateFn>(fns[0])(model->data(), model->size(), 100.0f, 0.02f);
    if (!state) {
        ::dlclose(module);
        return std::unexpected("Не удалось загрузить модель DeepFilterNet 3");
    }
    auto destroy = reinterpret_cast<NoiseSuppressor::DestroyFn>(fns[1]);
    // process() splits a 960-sample frame into two hops of 480, so a model with another hop size
    // cannot be used.
    if (reinterpret_cast<HopFn>(fns[2])(state) != 480) {
        // The state goes before the module, since the code that destroys it lies in the module.
        destroy(state);
        ::dlclose(module);
        return std::unexpected("Неверный формат модели шумодава");
    }
    // Up to here each failure released the state and module by hand; once the fields are set, the
    // destructor does it.
    std::unique_ptr<NoiseSuppressor> ns(new NoiseSuppressor());
    ns->destroy_ = destroy;
    ns->input_buffer_ = reinterpret_cast<NoiseSuppressor::BufferFn>(fns[3]);
    ns->output_buffer_ = reinterpret_cast<NoiseSuppressor::BufferFn>(fns[4]);
    ns->process_ = reinterpret_cast<NoiseSuppressor::ProcessFn>(fns[5]);
    ns->module_ = module;
    ns->state_ = state;
    return ns;
}

NoiseSuppressor::~NoiseSuppressor() {
    // Same order as in the loader: destroy_ points into the module and must run before dlclose.
    if (state_ && destroy_) destroy_(state_);
    if (module_) ::dlclose(module_);
}

// Overwrites `frame` half by half. On an error in the second half, the first is already replaced
// and the filter memory has moved on.
std::expected<void, std::string> NoiseSuppressor::process(std::span<float> frame) {
    if (frame.size() != 960) return std::unexpected("Неверный размер аудиокадра");
    for (size_t half = 0; half < 2; ++half) {
        float* in = input_buffer_(state_);
        float* out = output_buffer_(state_);
        if (!in || !out) return std::unexpected("Ошибка буфера шумодава");
        // The last two inputs and outputs of the filter, kept in locals for the loop. The second
        // half starts with x1 = frame[479] and x2 = frame[478] as they came in, so there is no
        // break between hops or frames.
        float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
        for (size_t i = 0; i < 480; ++i) {
            const float x = frame[half * 480 + i];
            // A second-order recursive filter applied before the model; its result goes to the
            // model's input and `frame` is left alone until the hop succeeds.
            const float y = b0_ * x + b1_ * x1 + b2_ * x2 - a1_ * y1 - a2_ * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            in[i] = y;
        }
        x1_ = x1, x2_ = x2, y1_ = y1, y2_ = y2;
        // The returned number matters only for being finite: NaN or infinity counts as a failed
        // hop.
        if (!std::isfinite(process_(state_))) return std::unexpected("Ошибка обработки шумодава");
        // The whole hop is checked before the copy, so a bad value does not reach the caller's
        // frame or the encoder behind it.
        for (size_t i = 0; i < 480; ++i)
            if (!std::isfinite(out[i])) return std::unexpected("Некорректный сигнал шумодава");
        std::copy(out, out + 480, frame.begin() + long(half * 480));
    }
    return {};
}

}  // namespace tamvex
