// A scripted stand-in for the capture helper, for the failure paths the real one cannot be made to
// take. TAMVEX_STANDIN picks the script; TAMVEX_STANDIN_OUT names a file that gets the command line
// and every command byte read.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

void put(uint8_t kind, const std::string& payload) {
    const uint32_t len = uint32_t(payload.size() + 1);
    std::string frame;
    for (int i = 0; i < 4; ++i) frame.push_back(char(len >> (8 * i)));
    frame.push_back(char(kind));
    frame += payload;
    size_t off = 0;
    while (off < frame.size()) {
        ssize_t w = ::write(1, frame.data() + off, frame.size() - off);
        if (w <= 0) std::exit(3);
        off += size_t(w);
    }
}

const char* kStart = R"({"codec":"avc1.64002a","width":1280,"height":720})";

}  // namespace

int main(int argc, char** argv) {
    // What the helper was handed beyond the standard streams, before it opens anything itself.
    std::string inherited;
    for (int fd = 3; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) inherited += " " + std::to_string(fd);
    const char* mode_env = std::getenv("TAMVEX_STANDIN");
    const std::string mode = mode_env ? mode_env : "";
    const char* out_env = std::getenv("TAMVEX_STANDIN_OUT");
    std::ofstream out;
    if (out_env) out.open(out_env, std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    struct rlimit lim {};
    ::getrlimit(RLIMIT_DATA, &lim);
    out << "limit " << (lim.rlim_cur == RLIM_INFINITY ? 0 : lim.rlim_cur / 1048576) << '\n';
    out << "fds" << inherited << '\n';
    out << "--\n";
    out.flush();

    if (mode.rfind("exit:", 0) == 0) {
        put(1, kStart);
        return std::atoi(mode.c_str() + 5);
    }
    if (mode.rfind("signal:", 0) == 0) {  // a crash, or the system's kill, mid-share
        put(1, kStart);
        std::raise(std::atoi(mode.c_str() + 7));
        return 0;
    }
    if (mode == "error") {
        put(1, R"({"error":"нет экрана"})");
        return 4;
    }
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 0;
    }
    put(1, kStart);
    // "frames": the first main keyframe command gets a keyframe and four deltas back, later ones a
    // keyframe and one delta.
    int n = 0;
    unsigned char cmd[5];
    while (std::fread(cmd, 1, 5, stdin) == 5) {
        out << "cmd " << int(cmd[4]) << '\n';
        out.flush();
        if (mode == "frames" && cmd[4] == 10) {
            put(2, "K" + std::to_string(n++));
            for (int i = 0; i < (n == 1 ? 4 : 1); ++i) put(3, "D" + std::to_string(i));
        }
    }
    return 0;
}
