/*
 * Keeps a folder's tokens in one JSON file, which loading and storing both read through the same
 * filter. A store therefore also removes run-out and malformed entries from disk. Each store
 * reads, changes and replaces the whole file, so callers must not let two run on one folder at
 * once.
 */
#include "server/token_store.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace vdrm_test {

namespace {

using Json = nlohmann::ordered_json;

std::filesystem::path file_in(const std::filesystem::path& dir) {
    return dir / "tokens.json";
}

// {"<token>": {"tid": "...", "exp": seconds}, ...}, without the entries that ran out or do not read.
Json read_live(const std::filesystem::path& dir, std::int64_t now_s) {
    std::ifstream in(file_in(dir), std::ios::binary);
    if (!in) return Json::object();
    std::stringstream text;
    text << in.rdbuf();
    // Bad text yields a discarded value instead of an exception, and so no tokens.
    const Json all = Json::parse(text.str(), nullptr, false);
    Json live = Json::object();
    if (!all.is_object()) return live;
    for (const auto& [token, entry] : all.items()) {
        if (!entry.is_object() || !entry.contains("tid") || !entry["tid"].is_string() ||
            !entry.contains("exp") || !entry["exp"].is_number_integer())
            continue;
        // At now_s 100 an exp of 100 has run out, while 101 is kept.
        if (entry["exp"].get<std::int64_t>() <= now_s) continue;
        live[token] = entry;
    }
    return live;
}

}  // namespace

std::map<std::string, std::string> load_tokens(const std::filesystem::path& dir, std::int64_t now_s) {
    std::map<std::string, std::string> out;
    const Json live = read_live(dir, now_s);
    for (const auto& [token, entry] : live.items()) out[token] = entry["tid"].get<std::string>();
    return out;
}

bool store_token(const std::filesystem::path& dir, const std::string& token, const std::string& tid,
                 std::int64_t exp_s, std::int64_t now_s) {
    std::error_code ec;
    // The result is not checked, since opening the file below then fails too.
    std::filesystem::create_directories(dir, ec);
    Json live = read_live(dir, now_s);
    live[token] = Json{{"tid", tid}, {"exp", exp_s}};
    const std::filesystem::path part = file_in(dir).string() + ".part";
    {
        // The enclosing block closes the stream before the rename, which Windows can refuse for an
        // open file.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << live.dump();
        if (!out.flush()) return false;
    }
    std::filesystem::rename(part, file_in(dir), ec);
    return !ec;
}

}  // namespace vdrm_test
