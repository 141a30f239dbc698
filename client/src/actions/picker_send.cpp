/*
 * Builds the JSON bodies for posting a picked GIF or sticker. Both normally send empty content
 * plus a single attachment, whose extension is taken from the stored file name. A GIF without a
 * stored file becomes a link in the content instead.
 */
#include "actions/picker_send.h"

#include "actions/message_send.h"
#include "actions/text_join.h"

namespace tamvex {

std::string file_extension(std::string_view file, std::string_view fallback) {
    // Only the last dot counts: "a.b.GIF" gives "gif". A name ending in a dot gives an empty
    // extension, not the fallback.
    const auto dot = file.rfind('.');
    if (dot == std::string_view::npos) return std::string(fallback);
    std::string ext(file.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

nlohmann::ordered_json gif_message_body(const GifItem& item, std::string_view media_host) {
    nlohmann::ordered_json body;
    if (item.file.empty()) {
        std::string link = detail::join_text(media_host, "/media/", item.id, "/giphy.gif");
        // The size goes on only when both sides are at least 1, for instance "#480x270".
        if (item.w >= 1 && item.h >= 1) link += detail::join_text("#", item.w, "x", item.h);
        body["content"] = std::move(link);
        return body;
    }
    const std::string ext = file_extension(item.file, "gif");
    nlohmann::ordered_json att;
    att["file"] = item.file;
    // A title of nothing but white space is replaced by "gif." and the extension; any other title
    // is used untrimmed.
    att["name"] = trim_unicode_space(item.title).empty() ? "gif." + ext : item.title;
    att["ext"] = ext;
    att["size"] = 0;
    body["content"] = "";
    body["attachments"] = nlohmann::ordered_json::array({std::move(att)});
    return body;
}

nlohmann::ordered_json sticker_message_body(const Sticker& sticker) {
    const std::string ext = file_extension(sticker.file, "png");
    nlohmann::ordered_json att;
    att["file"] = sticker.file;
    att["name"] = "sticker." + ext;
    att["ext"] = ext;
    att["size"] = sticker.size;
    nlohmann::ordered_json meta;
    meta["id"] = sticker.id;
    meta["pack"] = sticker.pack;
    meta["emoji"] = sticker.emoji;
    att["sticker"] = std::move(meta);
    nlohmann::ordered_json body;
    body["content"] = "";
    body["attachments"] = nlohmann::ordered_json::array({std::move(att)});
    return body;
}

}  // namespace tamvex
