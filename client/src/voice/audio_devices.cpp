/*
 * Turns the sound system's endpoints into a list of keyed devices, resolves a chosen key back to
 * an endpoint name, and stores a choice as a small JSON file. Lookup rebuilds the list from the
 * backend's current endpoints, so a key resolves only while its device is still reported. Reading
 * falls back to the default choice when the file is missing or unusable, while writing returns the
 * error as text. The input choice held in memory changes under its own mutex, together with a
 * generation counter.
 */
#include "voice/audio_devices.h"

#include "platform/system_errors/system_errors.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

namespace tamvex {

namespace fs = std::filesystem;

std::string audio_error_text(uint32_t code) {
    switch (code) {
        case kAudioErrorBadDevice:
            return "устройство недоступно";
        case kAudioErrorNotConnected:
            return "звуковой сервер не отвечает";
        case kAudioErrorStreamBroken:
            return "звуковой поток прервался";
        case kAudioErrorGeneric:
            return "ошибка звуковой системы";
        default:
            return "ошибка звуковой системы (" + std::to_string(code) + ")";
    }
}

std::vector<AudioDevice> device_list(const std::vector<AudioEndpoint>& endpoints) {
    std::vector<AudioDevice> out;
    std::map<std::string, int> seen;
    for (const auto& e : endpoints) {
        if (e.description.empty() && e.name.empty()) continue;
        const std::string label = e.description.empty() ? e.name : e.description;
        std::string key = !e.name.empty() ? "endpoint:" + e.name : "legacy:0:0:" + label;
        // Counts the key before any suffix is added, so three endpoints named "mic" become
        // "endpoint:mic", "endpoint:mic#2" and "endpoint:mic#3". The suffix follows list order, so
        // the backend listing them differently swaps their keys.
        if (int n = ++seen[key]; n > 1) key += "#" + std::to_string(n);
        // The index is the position in this list, not in `endpoints`, as skipped entries take no
        // number.
        out.push_back({std::move(key), label, uint32_t(out.size())});
    }
    return out;
}

std::vector<AudioDevice> enumerate_input_devices(AudioBackend& backend) {
    return device_list(backend.inputs());
}
std::vector<AudioDevice> enumerate_output_devices(AudioBackend& backend) {
    return device_list(backend.outputs());
}

std::expected<uint32_t, std::string> match_device(const std::vector<AudioDevice>& devices,
                                                  const std::string& id) {
    for (const auto& d : devices)
        if (d.id == id) return d.index;
    return std::unexpected(kMicUnavailable);
}

namespace {
std::expected<std::string, std::string> find_device(const std::vector<AudioEndpoint>& endpoints,
                                                    const std::string& id) {
    auto list = device_list(endpoints);
    auto idx = match_device(list, id);
    if (!idx) return std::unexpected(idx.error());
    // device_list skips nameless entries, so map back through the key's position.
    size_t pos = 0;
    for (const auto& e : endpoints) {
        if (e.description.empty() && e.name.empty()) continue;
        // `pos` counts just the entries that device_list kept, so the skip above must match the
        // one there. With the second of three endpoints nameless, index 1 leads to the third.
        if (pos++ == *idx) return e.name;
    }
    return std::unexpected(kMicUnavailable);
}
}  // namespace

std::expected<std::string, std::string> find_input_device(AudioBackend& backend, const std::string& id) {
    // An empty id means the default device and succeeds without asking the backend.
    if (id.empty()) return std::string();
    return find_device(backend.inputs(), id);
}

std::expected<std::string, std::string> find_output_device(AudioBackend& backend, const std::string& id) {
    if (id.empty()) return std::string();
    auto r = find_device(backend.outputs(), id);
    // The shared lookup fails with the microphone's text, so the output side puts its own in
    // place.
    if (!r) return std::unexpected(kOutputUnavailable);
    return r;
}

std::vector<Selection> output_device_choices(AudioBackend& backend) {
    std::vector<Selection> out;
    for (auto& d : enumerate_output_devices(backend)) out.push_back({d.id, d.label});
    return out;
}

Selection default_device_choice() {
    return {"", "По умолчанию Windows"};
}

Selection read_device_choice(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // Two limited strings with escapes fit well within this; a bigger file is damaged.
    if (ec || size > 6 * (kDeviceIdLimit + kDeviceLabelLimit) + 64) return default_device_choice();
    std::ifstream in(path, std::ios::binary);
    if (!in) return default_device_choice();
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // With exceptions turned off, a syntax error comes back as a discarded value.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return default_device_choice();
    auto id = j.find("id");
    auto label = j.find("label");
    if (id == j.end() || label == j.end() || !id->is_string() || !label->is_string())
        return default_device_choice();
    Selection s{id->get<std::string>(), label->get<std::string>()};
    // A stored empty id also gives the default choice, whatever label was saved with it.
    if (s.id.empty() || s.id.size() > kDeviceIdLimit || s.label.size() > kDeviceLabelLimit)
        return default_device_choice();
    return s;
}

std::expected<void, std::string> write_device_choice(const fs::path& path, const Selection& choice) {
    if (choice.id.size() > kDeviceIdLimit || choice.label.size() > kDeviceLabelLimit)
        return std::unexpected("Некорректное устройство");
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(system_error_text(ec));
    }
    nlohmann::ordered_json j;
    j["id"] = choice.id;
    j["label"] = choice.label;
    // Invalid UTF-8 in a device's name is replaced by U+FFFD; the default handler would throw.
    const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::random_device rd;
    const fs::path tmp = path.string() + ".tmp-" + std::to_string(rd());
    // O_EXCL makes the open fail if the name is already taken, so another writer's temporary file
    // is never overwritten.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text; the loop goes on from `done` and retries when a
        // signal interrupts it.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string err = system_error_text(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return std::unexpected(err);
        }
        done += size_t(n);
    }
    // The descriptor is closed whether or not the flush worked.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    // The flush comes before the rename, so the final name does not point at data that has yet to
    // reach the disk. Its error takes precedence over one from closing.
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced || closed) {
        const std::string err = system_error_text(synced ? synced : closed);
        ::unlink(tmp.c_str());
        return std::unexpected(err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // The text is taken before unlink, which may change errno.
        const std::string err = system_error_text(errno);
        ::unlink(tmp.c_str());
        return std::unexpected(err);
    }
    return {};
}

std::expected<void, std::string> save_output_device_choice(const fs::path& data_dir,
                                                           const Selection& choice) {
    return write_device_choice(data_dir / kOutputChoiceFile, choice);
}

InputChoiceChange set_input_device_choice(InputChoice& choice, std::atomic<uint64_t>& generation,
                                          const std::string& id) {
    std::lock_guard lock(choice.mutex);
    if (choice.id == id) return InputChoiceChange::Unchanged;
    choice.id = id;
    // Raised after the id is stored and still under the lock, so whoever sees the new generation
    // and then takes the mutex finds the new id. Choosing the same device again leaves the counter
    // alone.
    generation.fetch_add(1);
    return InputChoiceChange::Changed;
}

}  // namespace tamvex
