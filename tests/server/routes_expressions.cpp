// The GIF service as the server passes it on (trending, search, favourites), its media pictures, and
// the sticker packs of the expression picker.
#include "server/png.h"
#include "server/test_server.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace vdrm_test {

namespace {

// Fills the model with sample GIFs and sticker packs and serves them over HTTP. Handlers check the
// user first, then read or change the shared model inside with_model, leaving the answer in a
// local that is returned afterwards. Trending and search both go through one paging helper, while
// favourites are a list per user whose changes are also sent to that user as events. Pictures are
// generated from a name, so a fixture needs no image files. The fill functions write into the
// model directly and need to run before a client asks for the data.
constexpr std::size_t kGifPage = 24;

// A flat picture of one colour picked by the name: every GIF and sticker looks different.
std::string flat_png(std::string_view name, std::uint32_t w, std::uint32_t h) {
    // The checksum of the name is the colour source, so the same name gives the same picture in
    // each run and tests can rely on it.
    const std::uint32_t c = png_crc32(name);
    // Each channel takes one byte of the checksum. The mask 0x9F leaves at most 159, so a channel
    // lies between 60 and 219: never near black or white, and never past the 255 a byte can hold.
    const char rgb[3] = {static_cast<char>(60 + (c & 0x9F)), static_cast<char>(60 + ((c >> 8) & 0x9F)),
                         static_cast<char>(60 + ((c >> 16) & 0x9F))};
    std::string raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        // A PNG scanline starts with its filter byte, and 0 means unfiltered. Without it the
        // decoder would take the first colour byte of the row for the filter. A row is thus 1 + 3
        // * w bytes, 289 for a sticker 96 wide.
        raw += '\0';
        for (std::uint32_t x = 0; x < w; ++x) raw.append(rgb, 3);
    }
    return png_stored(w, h, '\x02', raw);
}

std::size_t offset_of(const Request& req) {
    // from_chars leaves the value alone when it fails, so a missing, non-numeric, negative or too
    // large offset reads as 0, the first page. Trailing text is ignored: "12abc" gives 12.
    std::size_t v = 0;
    if (auto it = req.query.find("offset"); it != req.query.end())
        std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
    return v;
}

Response gif_page(const std::vector<Json>& list, std::size_t offset) {
    Json items = Json::array();
    // Both bounds are tested, so an offset past the end, such as 40 of 30, gives an empty page
    // instead of reading outside the list.
    for (std::size_t i = offset; i < list.size() && i < offset + kGifPage; ++i) items.push_back(list[i]);
    // The offset for the following request, capped at the list's size. With 30 entries, offset 0
    // gives 24 items, next 24 and more true; offset 24 gives the last 6, next 30 and more false.
    const std::size_t next = std::min(list.size(), offset + kGifPage);
    return Response::json({{"items", items}, {"next", next}, {"more", next < list.size()}});
}

// The shared answer of trending and search while the model's gif_key is off. Favourites do not ask
// for the key and keep working without it.
Response no_key() {
    return Response::json({{"message", "GIPHY_API_KEY is not set"}, {"code", "no_key"}}, 503);
}

}  // namespace

// Thirty GIFs of the service in sizes from wide to tall.
void fill_gif_feed(Model& m) {
    // Search matches these words as substrings of the title. With 30 entries and 6 words, each
    // word occurs five times, so "привет" finds entries 1, 7, 13, 19 and 25.
    static const char* const titles[] = {"котики", "привет", "спасибо", "ахаха", "танцы", "ура"};
    for (int i = 0; i < 30; ++i) {
        // Widths run from 200 to 440 and heights from 120 to 370. The two cycles have lengths 5
        // and 6, so no two of the 30 share a size: entry 5 is 200 by 370, entry 24 is 440 by 120.
        const std::int64_t w = 200 + (i % 5) * 60, h = 120 + ((i * 7) % 6) * 50;
        m.gif_feed.push_back(Json{{"id", "demoGif" + std::to_string(i)},
                                  {"title", std::string(titles[i % 6]) + " " + std::to_string(i)},
                                  {"preview", ""},
                                  {"file", ""},
                                  {"w", w},
                                  {"h", h}});
    }
}

// Two packs: an own one with three stickers and one of another user without any.
void fill_sticker_packs(Model& m) {
    Json stickers = Json::array();
    const char* const tags[] = {"😺", "👋", "🔥"};
    for (int i = 0; i < 3; ++i) {
        const std::string file = "stickers/1/s" + std::to_string(i) + ".png";
        // The picture has to be stored before the sticker's entry is built, because "size" below
        // is read back from the stored bytes.
        m.files[file] = {flat_png(file, 96, 96), "image/png"};
        stickers.push_back(Json{{"id", 101 + i},
                                {"pack", 1},
                                {"file", file},
                                {"emoji", tags[i]},
                                {"w", 96},
                                {"h", 96},
                                {"size", m.files[file].bytes.size()}});
    }
    // This assignment replaces whatever packs the model held, unlike the GIF feed, which is
    // appended to. The "pack" of the stickers above has to stay equal to the first id here.
    m.sticker_packs = {Json{{"id", 1},
                            {"name", "Котики"},
                            {"owner", "100000000000000001"},
                            {"owner_login", "demo"},
                            {"owner_display", "Демо"},
                            {"mine", true},
                            {"stickers", stickers}},
                       Json{{"id", 2},
                            {"name", "коллекция"},
                            {"owner", "100000000000000002"},
                            {"owner_login", "anna"},
                            {"owner_display", " "},
                            {"mine", false},
                            {"stickers", Json::array()}}};
    m.sticker_packs_for_all = {1, 2};
}

void install_sticker_routes(TestServer& server);

void install_expression_routes(TestServer& server) {
    const std::string api(kApi);
    // Handlers capture this pointer by value, since they run long after this function has
    // returned. The server must outlive its routes.
    TestServer* s = &server;
    // An already filled feed is left alone, so a test can put its own GIFs in before the routes
    // are installed.
    s->with_model([](Model& m) {
        if (m.gif_feed.empty()) fill_gif_feed(m);
    });
    server.add_route("GET", api + "/gifs/trending", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        // The answer is built inside the callback, where the model may be read, and carried out
        // through the optional. Both branches set it, which the dereference below depends on.
        std::optional<Response> out;
        s->with_model([&](Model& m) { out = m.gif_key ? gif_page(m.gif_feed, offset_of(req)) : no_key(); });
        return *out;
    });
    server.add_route("GET", api + "/gifs/search", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        const auto q = req.query.find("q");
        // A missing "q" becomes an empty string, which is found in any title, so the whole feed
        // comes back.
        const std::string query = q == req.query.end() ? std::string() : q->second;
        std::optional<Response> out;
        s->with_model([&](Model& m) {
            if (!m.gif_key) {
                out = no_key();
                return;
            }
            // Filtering comes before paging, so "offset" and "next" count matches and not
            // positions in the feed. The match is by bytes and therefore case-sensitive.
            std::vector<Json> found;
            for (const Json& g : m.gif_feed)
                if (g["title"].get<std::string>().find(query) != std::string::npos) found.push_back(g);
            out = gif_page(found, offset_of(req));
        });
        return *out;
    });
    server.add_route("GET", api + "/gifs/favorites", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        Json items = Json::array();
        s->with_model([&](Model& m) {
            for (const Json& g : m.gif_favorites[req.tid]) items.push_back(g);
        });
        return Response::json({{"items", items}});
    });
    server.add_route("PUT", api + "/gifs/favorites", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        // With exceptions turned off, broken JSON gives a discarded value, which is not an object
        // and ends in the 400 below.
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) return Response::error(400, "bad body");
        Json item;
        // A non-empty "file" wins over "id". An empty one falls through to the second branch, so a
        // client may send both fields.
        if (body.contains("file") && body["file"].is_string() && !body["file"].get<std::string>().empty()) {
            const std::string file = body["file"];
            // The id is derived from the file, "f:" plus its path, so adding the same file again
            // meets its earlier entry.
            item = Json{{"id", "f:" + file}, {"title", body.value("title", "")}, {"preview", ""},
                        {"file", file},      {"w", body.value("w", 0)},          {"h", body.value("h", 0)}};
        } else if (body.contains("id") && body["id"].is_string()) {
            item = Json{{"id", body["id"]},
                        {"title", body.value("title", "")},
                        {"preview", body.value("preview", "")},
                        {"file", ""},
                        {"w", body.value("w", 0)},
                        {"h", body.value("h", 0)}};
        } else {
            return Response::error(400, "no id");
        }
        s->with_model([&](Model& m) {
            auto& list = m.gif_favorites[req.tid];
            // Dropping the old entry before inserting at the front keeps ids unique and moves a
            // repeated favourite to the top.
            std::erase_if(list, [&](const Json& g) { return g["id"] == item["id"]; });
            list.insert(list.begin(), item);
        });
        s->hub().send_to(req.tid, Json{{"t", "gif_favs"}, {"op", "add"}, {"item", item}});
        return Response::json({{"item", item}});
    });
    server.add_route("DELETE", api + "/gifs/favorites/{key*}", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        // The key comes form-encoded: a "+" is a space ("%2B" a plus), so it is read from the raw path.
        const std::string_view prefix = "/gifs/favorites/";
        // The path also holds the API prefix, so the key starts after the found prefix and not at
        // a fixed position.
        std::string raw = req.path.substr(req.path.find(prefix) + prefix.size());
        // This must precede decoding: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c". The other way
        // round, the real plus would turn into a space too.
        std::replace(raw.begin(), raw.end(), '+', ' ');
        const std::string key = percent_decode(raw);
        s->with_model([&](Model& m) {
            std::erase_if(m.gif_favorites[req.tid], [&](const Json& g) { return g["id"] == key; });
        });
        // Sent even if no entry had that key, so deleting twice gives the same answer and event
        // both times.
        s->hub().send_to(req.tid, Json{{"t", "gif_favs"}, {"op", "del"}, {"id", key}});
        return Response::json(Json::object());
    });
    // The service's media host: every rendition of a GIF is one flat picture of its own colour.
    server.add_route("GET", "/media/{id}/{rendition}", [](const Request& req) {
        Response r;
        r.body = flat_png(req.params.at("id"), 40, 30);
        r.content_type = "image/png";
        return r;
    });
    server.add_route("GET", api + "/stickers", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        Json packs = Json::array();
        s->with_model([&](Model& m) {
            // Packs go out as stored, whoever asks: "mine" is not worked out for the requesting
            // user.
            for (const Json& p : m.sticker_packs) packs.push_back(p);
        });
        return Response::json({{"packs", packs}});
    });
    // The sticker routes are installed from here, so a caller of this function does not install
    // them separately.
    install_sticker_routes(server);
}

}  // namespace vdrm_test
