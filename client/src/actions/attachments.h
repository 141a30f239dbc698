#pragma once

// Files picked, dropped or pasted into the composer: checked off the UI thread.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/upload.h"

namespace tamvex {

inline constexpr std::uint64_t kMaxAttachmentBytes = 26'214'400;  // 25 MiB, inclusive
inline constexpr std::size_t kMaxFilesPerSend = 6;

struct ReadFilesResult {
    std::vector<UploadFile> files;    // in path order
    std::vector<std::string> errors;  // one status text per refused path, in path order
    bool too_many = false;            // more paths passed the checks than there was room for
};

// The last path component as text, "file.bin" when there is none.
std::string attachment_name(std::string_view path);

// Blocking: run on an I/O thread. Type, permission and size of every path are checked, and a
// special file (FIFO, device, socket) is refused without being opened. The files that pass are not
// read here: each is sent from its path. When more than `room` paths pass the checks, none is
// taken and `too_many` is set.
ReadFilesResult check_attachment_files(const std::vector<std::string>& paths,
                                       std::size_t room = kMaxFilesPerSend);

// "image_%Y-%m-%d_%H-%M-%S.<ext>" for a pasted picture of the given format ("jpeg", "png", ...).
std::string pasted_image_name(const std::tm& local_time, std::string_view format);
// A pasted picture: none when it may go, else the status text ("<name>: больше 25 МБ").
std::optional<std::string> pasted_image_refusal(std::string_view name, std::size_t size);

// What the pending strip calls a send: "«name»", "3 файла", "5 файлов".
std::string send_label(const std::vector<UploadFile>& files);
// None when the count may go in one send, else "За раз — не больше 6 файлов".
std::optional<std::string> file_count_refusal(std::size_t count);

}  // namespace tamvex
