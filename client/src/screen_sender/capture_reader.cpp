/*
 * Reads the capture helper's output pipe and passes each message to the share's session. A message
 * is a 4-byte length, a kind byte and a payload, and the length counts the kind byte. Video,
 * sound, previews and JSON notices are told apart by kind; a malformed message stops the share.
 * The loop ends when the share is no longer active, the pipe ends or a message stops it.
 */
#include "screen_sender/capture_reader.h"

#include "incident/incident.h"
#include "helper_process/helper_process.h"

#include <unistd.h>

namespace tamvex {

namespace {

// These values must match the ones the helper writes.
enum : uint8_t { kJson = 1, kMainKey = 2, kMainDelta = 3, kSound = 4, kLowKey = 5, kLowDelta = 6, kPreview = 7 };

// false: the share was stopped here and the reader ends without the exit record.
bool handle_message(ScreenSession& s, uint8_t kind, std::vector<uint8_t> payload) {
    switch (kind) {
    case kMainKey:
    case kMainDelta:
        s.push_main_access_unit(std::move(payload), kind == kMainKey);
        return true;
    case kLowKey:
    case kLowDelta:
        s.push_low_access_unit(std::move(payload), kind == kLowKey);
        return true;
    case kSound:
        // offer_chunk drops a chunk of another size, without a stream id, or when the encoder lags.
        s.audio->offer_chunk(payload);
        return true;
    case kPreview: {
        SharePreview p;
        // The message carries no dimensions, so the byte count decides at 4 bytes a pixel: 230400
        // means 320x180 and 921600 means 640x360.
        if (payload.size() == 320u * 180 * 4) {
            p.width = 320;
            p.height = 180;
        } else if (payload.size() == 640u * 360 * 4) {
            p.width = 640;
            p.height = 360;
        } else {
            s.stop("Неверный размер превью");
            return false;
        }
        p.bgra = std::move(payload);
        // The event goes out only when store_preview returns true, not for each picture.
        if (s.store_preview(std::make_shared<const SharePreview>(std::move(p))))
            s.events.send(SessionEvent::PreviewReady{s.session_number});
        return true;
    }
    case kJson: {
        if (payload.size() > kMaxCaptureJson) {
            s.stop("Некорректный ответ захвата");
            return false;
        }
        // The last argument turns exceptions off: bad text gives a discarded value, which is
        // skipped while the share goes on.
        auto j = nlohmann::ordered_json::parse(payload.begin(), payload.end(), nullptr, false);
        if (j.is_discarded() || !j.is_object()) return true;
        if (auto it = j.find("error"); it != j.end() && it->is_string()) {
            s.stop("Ошибка захвата: " + it->get<std::string>());
            return false;
        }
        if (auto it = j.find("audio_err"); it != j.end() && it->is_string())
            s.events.send(SessionEvent::CaptureAudioUnavailable{it->get<std::string>(), s.session_number});
        // Must stay last, because it moves j away. One message may hold both "audio_err" and
        // "codec", and then both events are sent.
        if (auto it = j.find("codec"); it != j.end() && it->is_string())
            s.events.send(SessionEvent::CaptureStarted{std::move(j), s.session_number});
        return true;
    }
    default:
        s.stop("Неожиданный формат захвата");
        return false;
    }
}

}  // namespace

void read_capture_stream(std::shared_ptr<ScreenSession> session, int fd) {
    ScreenSession& s = *session;
    // Set when the share was stopped here with its own reason, so that the helper's exit is not
    // reported on top.
    bool own_stop = false;
    while (s.active.load()) {
        uint8_t len_bytes[4];
        if (!read_exact(fd, len_bytes, 4)) break;
        // Little-endian: 05 00 00 00 means a kind byte and 4 bytes of payload.
        const uint32_t len = uint32_t(len_bytes[0]) | uint32_t(len_bytes[1]) << 8 | uint32_t(len_bytes[2]) << 16 |
                             uint32_t(len_bytes[3]) << 24;
        // Zero must be refused before len - 1 below, which would wrap to 4294967295.
        if (len == 0 || len > kMaxCaptureMessage) {
            s.stop("Неверный размер кадра захвата");
            own_stop = true;
            break;
        }
        uint8_t kind;
        if (!read_exact(fd, &kind, 1)) break;
        std::vector<uint8_t> payload(len - 1);
        if (!payload.empty() && !read_exact(fd, payload.data(), payload.size())) break;
        if (!handle_message(s, kind, std::move(payload))) {
            own_stop = true;
            break;
        }
    }
    // Still active here means the pipe ended or a read failed without a stop. The code stays -1 if
    // the session has no helper left to hand over.
    if (!own_stop && s.active.load()) {
        int code = -1;
        if (auto h = s.take_helper()) code = wait_helper(h->pid);
        append_incident("capture_helper_exit", {{"exit_code", code}});
        // low_layer_fallback_applies compares this text word for word, so change both together.
        s.stop("Процесс захвата завершился", code);
    }
    ::close(fd);
}

}  // namespace tamvex
