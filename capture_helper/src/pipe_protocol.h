#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tcap {

enum : uint8_t {
    kMsgJson = 1,
    kMsgMainKey = 2,
    kMsgMainDelta = 3,
    kMsgAudio = 4,
    kMsgLowKey = 5,
    kMsgLowDelta = 6,
    kMsgPreview = 7,
};

// One output channel on a file descriptor, shared by every writing thread.
class FrameWriter {
  public:
    explicit FrameWriter(int fd, size_t buffer_size = 65536);
    // Writes one framed message and has it in the pipe on return; write errors are dropped.
    void write_frame(uint8_t kind, std::span<const uint8_t> payload);
    void write_json(const std::string& compact_json);

  private:
    void flush_locked();
    int fd_;
    std::mutex mu_;
    std::vector<uint8_t> buf_;
    size_t cap_;
    bool broken_ = false;
};
using FrameWriterPtr = std::shared_ptr<FrameWriter>;

// The three process-wide command flags.
struct CommandFlags {
    std::atomic<uint8_t> main_key{0};
    std::atomic<uint8_t> low_on{0};
    std::atomic<uint8_t> low_key{0};
    void reset();
    void apply(uint8_t command);
};
CommandFlags& command_flags();

// Reads framed commands from fd into flags until input ends; returns when it should end the process.
// Returns the bad length when commands were switched off, else none.
std::optional<uint32_t> read_commands_from(int fd, CommandFlags& flags);
// Thread body: reads stdin, then ends the process with exit code 0.
[[noreturn]] void read_commands();

struct LowSize {
    uint32_t width, height;
};
std::string start_message(uint32_t width, uint32_t height, std::optional<LowSize> low);
// {"key":"text"} with JSON escaping.
std::string json_text_message(const std::string& key, const std::string& text);

// Writes all of it, retrying after signals; false when the reader has gone.
bool write_all(int fd, const uint8_t* data, size_t size);

// Ends the process at once with a code: no destructors, every message is already in the pipe.
[[noreturn]] void end_process(int code);
// One stderr line.
void log_line(const std::string& text);

}  // namespace tcap
