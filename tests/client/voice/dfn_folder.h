/*
 * Each instance builds its own temporary folder, then hashes the files as they lie there, so the
 * digests describe exactly the bytes a loader will read.
 */
#pragma once

// A program folder holding a model and one of the stand-in noise-suppression libraries, writable by
// us only, with the digests that match.

#include "voice/noise_suppressor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tamvex::testing {

namespace fs = std::filesystem;

// An unopenable file reads as empty here, giving the digest of zero bytes, not an error.
inline std::string file_digest(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    return sha256_hex(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

class DfnFolder {
  public:
    explicit DfnFolder(const char* library) {
        // Process id plus a random number keeps tests running in parallel out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("dfn-test-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(std::random_device{}()));
        // Modes are set explicitly after creation because the umask would otherwise affect them.
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0755);
        std::ofstream(dir / "dfn3.model", std::ios::binary) << "stand-in model bytes";
        fs::copy_file(library, dir / "libtamvex_dfn.so");
        ::chmod((dir / "libtamvex_dfn.so").c_str(), 0755);
        ::chmod((dir / "dfn3.model").c_str(), 0644);
        files = {dir, file_digest(dir / "dfn3.model"), file_digest(dir / "libtamvex_dfn.so")};
    }
    // The folder goes with this object, so keep it alive while anything still loads from `files`.
    ~DfnFolder() { fs::remove_all(dir); }
    fs::path dir;
    NoiseSuppressorFiles files;
};

}  // namespace tamvex::testing
