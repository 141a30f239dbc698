// A stand-in for the activity helper: what it answers is chosen by VDRM_HELPER_MODE.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// A JSON object whose line, with its "\n", is exactly `size` bytes.
std::string line_of(std::size_t size) {
    const std::string head = "{\"pad\":\"", tail = "\"}";
    return head + std::string(size - head.size() - tail.size() - 1, 'x') + tail + "\n";
}

// The test that started it has ended (aborted or killed): a wait that ignores the input stops.
// The kernel gives an orphan another parent.
bool test_gone() {
    static const pid_t parent = ::getppid();
    return ::getppid() != parent;
}

}  // namespace

int main() {
    (void)test_gone();
    const char* env = std::getenv("VDRM_HELPER_MODE");
    const std::string mode = env ? env : "good";
    std::string request;
    int n = 0;
    while (std::getline(std::cin, request)) {
        ++n;
        std::string out;
        if (mode == "gated") {
            // The good answer, once the file VDRM_HELPER_GATE appears; taken away for the next.
            // The file VDRM_HELPER_ASKED, when named, tells that the request came.
            if (const char* asked = std::getenv("VDRM_HELPER_ASKED")) std::fclose(std::fopen(asked, "w"));
            const char* gate = std::getenv("VDRM_HELPER_GATE");
            while (!gate || ::access(gate, F_OK) != 0) {
                if (test_gone()) return 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ::unlink(gate);
        }
        if (mode == "good" || mode == "gated") {
            out = "{\"games\":[{\"exe\":\"doom.exe\",\"name\":\"Doom\",\"started_at\":5}],\"n\":" +
                  std::to_string(n) + ",\"request\":" + request + "}\n";
        } else if (mode == "exact") {
            out = line_of(131072);
        } else if (mode == "over") {
            out = line_of(131073);
        } else if (mode == "eof") {
            return 0;
        } else if (mode == "two") {
            out = n == 1 ? "{\"n\":1}\n{\"n\":2}\n" : "{\"n\":" + std::to_string(n + 1) + "}\n";
        } else if (mode == "bad-utf8") {
            out = "{\"name\":\"\xff\xfe\"}\n";
        } else if (mode == "hang") {
            for (int i = 0; i < 36000 && !test_gone(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
