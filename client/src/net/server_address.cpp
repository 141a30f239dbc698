/*
 * Picks the server's base address from the environment, then a file in the data folder, then the
 * compiled-in default. The first source with acceptable text wins, and trailing slashes are
 * removed whichever it was.
 */
#include "net/server_address.h"
#include "util/fd_io.h"
#include "util/utf8.h"

#include "net/data_dir.h"

#include <cstdint>
#include <cstdlib>

#ifndef TAMVEX_DEFAULT_API_URL
#define TAMVEX_DEFAULT_API_URL "https://vendrimoor.tamvex.example"
#endif

namespace tamvex {

namespace {

std::string_view trim(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::string without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::string_view default_api_base() {
    return TAMVEX_DEFAULT_API_URL;
}

std::string resolve_api_base() {
    // A value that is not UTF-8 or is only whitespace counts as unset and falls through to the
    // file.
    if (const char* env = std::getenv("VDRM_API_URL"); env && valid_utf8(env)) {
        std::string_view v = trim(env);
        if (!v.empty()) return without_trailing_slashes(v);
    }
    // A file that is not UTF-8 text counts as absent, and so does anything but a file.
    if (const std::optional<std::string> text = read_regular_file(data_dir() / "vdrm-url.txt", 64 << 10)) {
        std::string_view v = trim(*text);
        // The prefix is matched exactly, so text starting with "HTTP" or a byte order mark gives
        // way to the default.
        if (valid_utf8(*text) && v.starts_with("http")) return without_trailing_slashes(v);
    }
    return without_trailing_slashes(default_api_base());
}

}  // namespace tamvex
