#pragma once

// The devices the client can use, their stable keys, and the remembered choice of each.

#include "platform/audio_backend/audio_backend.h"
#include "voice/audio_device.h"
#include "voice/voice_engine_handle.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tamvex {

struct Selection {
    std::string id;  // "" = the system's default device
    std::string label;
    friend bool operator==(const Selection&, const Selection&) = default;
};

inline constexpr size_t kDeviceIdLimit = 4096;
inline constexpr size_t kDeviceLabelLimit = 512;
inline constexpr const char* kInputChoiceFile = "native-input-device.json";
inline constexpr const char* kOutputChoiceFile = "native-output-device.json";
inline constexpr const char* kMicUnavailable = "Выбранный микрофон недоступен — выбери другой в настройках";
inline constexpr const char* kOutputUnavailable = "Устройство вывода недоступно — выбери другое в настройках";
// A machine without the device at all: voice goes on listen-only, the microphone test cannot run.
inline constexpr const char* kNoMicrophone = "Микрофон не найден — в голосовом канале ты только слушаешь";
inline constexpr const char* kNoOutputDevice =
    "Устройство вывода звука не найдено — голоса собеседников не слышны";
inline constexpr const char* kNoSoundDevice =
    "Звуковые устройства не найдены — ты в голосовом канале без звука";
inline constexpr const char* kNoMicrophones = "Микрофоны не найдены";
inline constexpr const char* kNoOutputDevices = "Устройства вывода не найдены";

// What a stream's error code means, for the user's texts.
std::string audio_error_text(uint32_t code);

// Keys from the sound system's names; devices that would share a key get "#2", "#3", ... in list order,
// so identical devices stay apart and each can be chosen.
std::vector<AudioDevice> device_list(const std::vector<AudioEndpoint>& endpoints);
std::vector<AudioDevice> enumerate_input_devices(AudioBackend& backend);
std::vector<AudioDevice> enumerate_output_devices(AudioBackend& backend);

std::expected<uint32_t, std::string> match_device(const std::vector<AudioDevice>& devices,
                                                  const std::string& id);
// The sound system's name of the chosen device, "" for the default.
std::expected<std::string, std::string> find_input_device(AudioBackend& backend, const std::string& id);
std::expected<std::string, std::string> find_output_device(AudioBackend& backend, const std::string& id);

std::vector<Selection> output_device_choices(AudioBackend& backend);
Selection default_device_choice();
Selection read_device_choice(const std::filesystem::path& path);
// Written to a temporary file beside it and renamed over it, so a failed write keeps the old choice.
std::expected<void, std::string> write_device_choice(const std::filesystem::path& path,
                                                     const Selection& choice);
std::expected<void, std::string> save_output_device_choice(const std::filesystem::path& data_dir,
                                                           const Selection& choice);

enum class InputChoiceChange { Unchanged = 0, Changed = 1, LockFailed = 2 };
InputChoiceChange set_input_device_choice(InputChoice& choice, std::atomic<uint64_t>& generation,
                                          const std::string& id);

}  // namespace tamvex
