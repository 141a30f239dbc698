/*
 * Reads multipart/form-data request bodies into form parts. A caller first takes the boundary out
 * of the content type, then hands it over with the body; the parser walks from delimiter to
 * delimiter, reading the header lines of a part and then its raw data. Parsing is all or nothing:
 * a break in the framing yields no value, even when earlier parts were read well.
 */
#include "server/multipart.h"

#include <algorithm>
#include <cctype>

namespace vdrm_test {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The quoted value of `key` inside a Content-Disposition line.
std::string disposition_value(std::string_view line, std::string_view key) {
    // The opening quote belongs to the needle, so only quoted values are found; an unquoted,
    // unterminated or absent one gives an empty string.
    std::string needle = std::string(key) + "=\"";
    size_t at = 0;
    while ((at = line.find(needle, at)) != std::string_view::npos) {
        // A match must start the line or follow a space or semicolon. Otherwise "name" would match
        // the tail of filename="a.png" and return a.png.
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == ';') break;
        ++at;
    }
    if (at == std::string_view::npos) return {};
    size_t start = at + needle.size();
    size_t end = line.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(line.substr(start, end - start));
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    if (lower(content_type).rfind("multipart/form-data", 0) != 0) return std::nullopt;
    size_t at = content_type.find("boundary=");
    if (at == std::string_view::npos) return std::nullopt;
    // Cut from the original text, not the lowered copy, because the body must repeat the boundary
    // in the same case. The 9 is the length of "boundary="; the value `"ab"; x=1` loses its tail
    // and then its quotes, leaving ab.
    std::string_view b = content_type.substr(at + 9);
    if (size_t semi = b.find(';'); semi != std::string_view::npos) b = b.substr(0, semi);
    if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
    if (b.empty()) return std::nullopt;
    return std::string(b);
}

std::optional<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary) {
    const std::string open = "--" + std::string(boundary);
    // The line break before a delimiter belongs to the delimiter, so it is not left at the end of
    // the part's data.
    const std::string sep = "\r\n" + open;
    std::vector<FormPart> parts;
    if (body.substr(0, open.size()) != open) return std::nullopt;
    size_t pos = open.size();
    for (;;) {
        // Here `pos` is just past a delimiter: "--" closes the body, with at most one line break
        // after it, and a line break opens another part.
        if (body.substr(pos, 2) == "--") {
            return body.substr(pos + 2) == "\r\n" || body.substr(pos + 2).empty() ? std::optional(parts)
                                                                                  : std::nullopt;
        }
        if (body.substr(pos, 2) != "\r\n") return std::nullopt;
        pos += 2;
        size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) return std::nullopt;
        FormPart part;
        std::string_view head = body.substr(pos, head_end - pos);
        while (!head.empty()) {
            size_t eol = head.find("\r\n");
            std::string_view line = head.substr(0, eol);
            std::string l = lower(line.substr(0, line.find(':')));
            std::string_view value = line.find(':') == std::string_view::npos
                                         ? std::string_view{}
                                         : line.substr(line.find(':') + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            if (l == "content-disposition") {
                part.name = disposition_value(value, "name");
                part.filename = disposition_value(value, "filename");
            } else if (l == "content-type") {
                part.content_type = std::string(value);
            }
            // `head` stops before the blank line, so its last header has no line break and ends
            // the loop here.
            if (eol == std::string_view::npos) break;
            head.remove_prefix(eol + 2);
        }
        size_t data_start = head_end + 4;
        size_t data_end = body.find(sep, data_start);
        if (data_end == std::string_view::npos) return std::nullopt;
        part.data = std::string(body.substr(data_start, data_end - data_start));
        parts.push_back(std::move(part));
        pos = data_end + sep.size();
    }
}

}  // namespace vdrm_test
