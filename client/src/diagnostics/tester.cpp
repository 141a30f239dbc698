/*
 * Reads, writes and shares the settings of the tester. Loading passes the file text through a
 * strict parser, which watches the raw parse events for repeated fields and then maps the object
 * or array form onto a Config; when that fails, the defaults are used. Saving goes the other way,
 * through a temporary file renamed over the target, and puts a failure into TesterState as error
 * text. TesterState guards its fields with one mutex and gives readers copies, so they can work on
 * them without the lock.
 */
#include "diagnostics/tester.h"

#include "platform/system_errors/system_errors.h"

#include <unistd.h>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace tamvex {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

Hotkey default_marker_key() {
    return Hotkey{0x78, 0, "F9"};
}
Hotkey default_stop_key() {
    return Hotkey{0x79, 0, "F10"};
}
Config default_tester_config() {
    return Config{false, default_marker_key(), default_stop_key()};
}

namespace {

// Finds keys given twice among the fields the reader knows, in the root and in its direct children.
struct DuplicateFinder {
    struct Frame {
        bool object;
        bool relevant;
        std::set<std::string> keys;
        // Key events come before the value they name, so when a child opens this tells which field
        // it belongs to.
        std::string last_key;
    };
    std::vector<Frame> stack;
    bool duplicate = false;

    bool operator()(int, Json::parse_event_t event, Json& parsed) {
        using E = Json::parse_event_t;
        if (event == E::object_start || event == E::array_start) {
            bool relevant = stack.empty();
            // A child of an object root is checked only under "key" or "stop_key"; in an array
            // root every direct child is. Anything deeper is pushed as not relevant, just to keep
            // the stack balanced.
            if (stack.size() == 1 && stack[0].relevant) {
                const Frame& root = stack[0];
                relevant = !root.object || root.last_key == "key" || root.last_key == "stop_key";
            }
            stack.push_back(Frame{event == E::object_start, relevant, {}, {}});
        } else if (event == E::object_end || event == E::array_end) {
            if (!stack.empty()) stack.pop_back();
        } else if (event == E::key && !stack.empty() && parsed.is_string()) {
            Frame& f = stack.back();
            const auto& k = parsed.get_ref<const std::string&>();
            static const std::set<std::string> known = {"enabled", "key",       "stop_key",
                                                        "vk",      "modifiers", "name"};
            // In {"key":{"vk":120,"vk":121}} the second insert of "vk" fails and sets the flag.
            // Repeated names outside the known set are let through.
            if (f.relevant && known.contains(k) && !f.keys.insert(k).second) duplicate = true;
            f.last_key = k;
        }
        // True keeps the value; false would make the parser drop it from the tree.
        return true;
    }
};

}  // namespace

std::expected<Hotkey, std::string> parse_hotkey_json(const Json& v) {
    auto hk = hotkey_from_json(v);
    if (!hk) return std::unexpected(hk.error().message);
    return *hk;
}

std::expected<Hotkey, std::string> parse_marker_key(const Json& v) {
    if (auto hk = parse_hotkey_json(v)) {
        // A well-formed hotkey can still be out of range: vk 0, vk 256 or modifiers 16 are refused
        // here.
        if (hk->vk < 1 || hk->vk > 255 || hk->modifiers > 15) return std::unexpected("invalid key");
        return hk;
    }
    // A bare name is mapped to its code without modifiers, so "F8" gives 0x77. Other names, "F10"
    // included, are refused.
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == "F8") return Hotkey{0x77, 0, s};
        if (s == "F9") return Hotkey{0x78, 0, s};
        if (s == "F11") return Hotkey{0x7A, 0, s};
        return std::unexpected("unknown key");
    }
    return std::unexpected("data did not match any variant of untagged enum OldOrNew");
}

std::expected<Config, std::string> parse_tester_config(std::string_view text) {
    // The JSON parser would skip a byte-order mark silently, so it has to be refused before
    // parsing.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::unexpected("byte-order mark");
    DuplicateFinder finder;
    // The parser stores its callback by value; std::ref makes it report into this finder, whose
    // flag is read below. The false argument turns syntax errors into a discarded value instead of
    // an exception.
    Json root = Json::parse(text.begin(), text.end(), std::ref(finder), false);
    if (root.is_discarded()) return std::unexpected("not JSON");
    if (finder.duplicate) return std::unexpected("duplicate field");

    Config config = default_tester_config();
    // These point into root, which must stay alive and unchanged until the values are converted.
    const Json* enabled = nullptr;
    const Json* key = nullptr;
    const Json* stop = nullptr;
    if (root.is_object()) {
        for (auto it = root.begin(); it != root.end(); ++it) {
            if (it.key() == "enabled") enabled = &it.value();
            if (it.key() == "key") key = &it.value();
            if (it.key() == "stop_key") stop = &it.value();
        }
        if (!enabled) return std::unexpected("missing field `enabled`");
        if (!key) return std::unexpected("missing field `key`");
    } else if (root.is_array()) {
        // The array form is positional: [true, "F8"] enables the tester with marker F8 and leaves
        // the stop key at its default.
        if (root.size() < 2) return std::unexpected("invalid length");
        if (root.size() > 3) return std::unexpected("trailing elements");
        enabled = &root[0];
        key = &root[1];
        if (root.size() == 3) stop = &root[2];
    } else {
        return std::unexpected("invalid type, expected struct Config");
    }
    if (!enabled->is_boolean()) return std::unexpected("invalid type for `enabled`");
    config.enabled = enabled->get<bool>();
    auto k = parse_marker_key(*key);
    if (!k) return std::unexpected(k.error());
    config.key = *k;
    // Only an absent stop key keeps the default; one that is present but does not parse fails the
    // whole config.
    if (stop) {
        auto s = parse_hotkey_json(*stop);
        if (!s) return std::unexpected(s.error());
        config.stop_key = *s;
    }
    return config;
}

Json write_hotkey_json(const Hotkey& hotkey) {
    Json j = Json::object();
    j["vk"] = hotkey.vk;
    j["modifiers"] = hotkey.modifiers;
    j["name"] = hotkey.name;
    return j;
}

std::string serialize_tester_config(const Config& config) {
    Json j = Json::object();
    j["enabled"] = config.enabled;
    j["key"] = write_hotkey_json(config.key);
    j["stop_key"] = write_hotkey_json(config.stop_key);
    // Indent -1 gives a single line, with fields in insertion order. The replace handler
    // substitutes invalid UTF-8 in a key name, where the default handler would throw.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TesterState::TesterState(const Config& config, fs::path folder) {
    fields_.key = config.key;
    fields_.stop_key = config.stop_key;
    fields_.folder = std::move(folder);
    fields_.enabled = config.enabled;
}

std::optional<TesterSnapshot> TesterState::snapshot() const {
    std::lock_guard g(lock_);
    if (broken_) return std::nullopt;
    try {
        // Copying strings can throw when memory runs out. The fields are untouched then, so this
        // call returns nothing but the state is not marked broken.
        return fields_;
    } catch (...) {
        return std::nullopt;
    }
}

// fn runs with the non-recursive lock held, so it must not call back into the same TesterState,
// set_tester_error included, or the thread deadlocks.
bool TesterState::update(const std::function<void(TesterSnapshot&)>& fn) {
    std::lock_guard g(lock_);
    if (broken_) return false;
    try {
        fn(fields_);
        return true;
    } catch (...) {
        // fn may have thrown halfway through its changes. Nothing resets the flag, so later
        // snapshots and updates fail too.
        broken_ = true;
        return false;
    }
}

void TesterState::mark_broken() {
    std::lock_guard g(lock_);
    broken_ = true;
}

// Replaces an earlier error text; on a broken state the text is dropped.
void set_tester_error(TesterState& state, std::string text) {
    state.update([&](TesterSnapshot& s) { s.error_text = std::move(text); });
}

Config load_tester_config(const fs::path& folder) {
    std::ifstream in(folder / "settings.json", std::ios::binary);
    if (!in) return default_tester_config();
    std::ostringstream ss;
    ss << in.rdbuf();
    // An empty file ends up here as empty text, which is not JSON, and so gives the defaults as
    // well.
    auto parsed = parse_tester_config(ss.str());
    return parsed ? *parsed : default_tester_config();
}

void save_tester_config(const fs::path& path, const Config& config, TesterState& state) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        set_tester_error(state, "Не удалось сохранить настройку: " + system_error_text(ec));
        return;
    }
    const std::string text = serialize_tester_config(config);
    // Written beside and renamed over, so a crash mid-write cannot leave a half file (read as defaults).
    fs::path tmp = path;
    // The name stays in the target's folder, so the rename does not cross file systems; the
    // process id keeps two processes from writing the same temporary file.
    tmp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Buffered data may reach the file only now, so the stream state is checked after the
        // flush.
        out.flush();
        if (!out) {
            out.close();
            fs::remove(tmp, ec);
            set_tester_error(state, "Не удалось сохранить настройку: " + system_error_text(errno));
            return;
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        // A separate code for the clean-up keeps the rename's own error in ec for the message.
        std::error_code ignore;
        fs::remove(tmp, ignore);
        set_tester_error(state, "Не удалось сохранить настройку: " + system_error_text(ec));
    }
}

}  // namespace tamvex
