#pragma once

// Runs the helper program with pipes, as the client does.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tcap_test {

struct Frame {
    uint8_t kind = 0;
    std::vector<uint8_t> payload;
};

class HelperProcess {
  public:
    explicit HelperProcess(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {});
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    int pid() const { return pid_; }
    bool write(const void* data, size_t n);
    bool write(const std::vector<uint8_t>& v) { return write(v.data(), v.size()); }
    // Capture-mode command [u32 LE 1][byte].
    bool command(uint8_t c);
    void close_stdin();
    void close_stdout();
    // Reads exactly n bytes within timeout_ms; none on time-out or end of output.
    std::optional<std::vector<uint8_t>> read_exact(size_t n, int timeout_ms);
    // Next capture-mode frame.
    std::optional<Frame> read_frame(int timeout_ms);
    // Skips frames until one of `kind` arrives.
    std::optional<Frame> read_until(uint8_t kind, int timeout_ms);
    // True when stdout has reached its end within the time.
    bool at_eof(int timeout_ms);
    // Reads and drops all further output on a thread of its own, as a client keeps reading.
    void drain();
    // Exit code, or -1 on time-out (the process is then killed), or 128+signal.
    int wait_exit(int timeout_ms);
    std::string stderr_text() const;

  private:
    int pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string err_path_;
    bool reaped_ = false;
    std::thread drainer_;
};

std::string helper_path();

// Watch mode: one input packet [kind][u32 BE length][u16 0][unit], and one output frame.
std::vector<uint8_t> watch_packet(bool key, const std::vector<uint8_t>& unit);
struct DecodedFrame {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
};
std::optional<DecodedFrame> read_watch_frame(HelperProcess& p, int timeout_ms);
// Decodes main-stream units with a watch-mode helper.
std::vector<DecodedFrame> decode_units(const std::vector<Frame>& units, uint32_t w, uint32_t h);

}  // namespace tcap_test
