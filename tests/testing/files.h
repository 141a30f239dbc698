#pragma once

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_files {

// The whole file as bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Takes write permission away from a file or folder for as long as it lives. Root ignores mode bits,
// so for root the entry is made immutable instead; where that cannot be done, `held()` is false and
// the caller says in its output that the case was skipped.
class ReadOnly {
  public:
    explicit ReadOnly(std::filesystem::path p) : path_(std::move(p)) {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) return;
        mode_ = st.st_mode & 07777;
        if (::geteuid() != 0) {
            held_ = ::chmod(path_.c_str(), mode_ & ~0222) == 0;
        } else {
            immutable_ = held_ = chattr("+i");
        }
    }
    ~ReadOnly() {
        if (immutable_) chattr("-i");
        else if (held_) ::chmod(path_.c_str(), mode_);
    }
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;
    bool held() const { return held_; }

  private:
    bool chattr(const char* flag) const {
        const char* argv[] = {"chattr", flag, "--", path_.c_str(), nullptr};
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "chattr", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::filesystem::path path_;
    mode_t mode_ = 0;
    bool held_ = false;
    bool immutable_ = false;
};

}  // namespace testing_files
