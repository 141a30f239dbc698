#include "stream_shots.h"

#include "app/layers/layer.h"
#include "app/servers/state.h"
#include "app/streams/stream_picker.h"
#include "app/streams/state.h"
#include "app/voice/state.h"
#include "helper_process/helper_process.h"
#include "screen_sender/screen_session.h"
#include "ui/streams/pop_out.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>

namespace tamvex::shot {

namespace {

constexpr std::int64_t kVoice = 102;
constexpr std::uint32_t kStream = 3001;

// A screen as a stream would bring it: colour bars, a grey ramp and a caption.
std::shared_ptr<const WatchFrame> pattern_frame() {
    QImage picture(1280, 720, QImage::Format_ARGB32);
    QPainter p(&picture);
    const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue, Qt::black};
    for (int i = 0; i < 8; ++i) p.fillRect(i * 160, 0, 160, 540, bars[i]);
    for (int x = 0; x < 1280; ++x) p.fillRect(x, 540, 1, 180, QColor::fromHsv(0, 0, x * 255 / 1279));
    p.fillRect(340, 220, 600, 100, QColor(16, 16, 24, 220));
    p.setPen(Qt::white);
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(40);
    p.setFont(font);
    p.drawText(QRect(340, 220, 600, 100), Qt::AlignCenter, "Тестовый экран 1280×720");
    p.end();
    auto frame = std::make_shared<WatchFrame>();
    frame->width = 1280;
    frame->height = 720;
    frame->bgra.resize(std::size_t(1280) * 720 * 4);
    std::memcpy(frame->bgra.data(), picture.constBits(), frame->bgra.size());
    return frame;
}

// Members of the voice channel by tid and name, their voice ids from 2000 on.
std::vector<VoiceMember> call_members(std::initializer_list<std::pair<const char*, const char*>> people) {
    std::vector<VoiceMember> members;
    for (const auto& [tid, name] : people) {
        VoiceMember m;
        m.user.tid = tid;
        m.user.login = tid;
        m.user.display = name;
        m.stream_id = 2000 + std::uint32_t(members.size());
        members.push_back(m);
    }
    return members;
}

// Seeds now and again every 60 ms, as a state reload puts the server's voice lists back.
void keep_seeding(AppView& app, std::vector<VoiceMember> members, std::function<void()> extra) {
    auto seed = [&app, members = std::move(members), extra = std::move(extra)] {
        if (app.voice.voice_states[kVoice].size() != members.size()) app.voice.voice_states[kVoice] = members;
        app.voice.streams[kStream] = Json{{"id", kStream},
                                          {"channel_id", kVoice},
                                          {"tid", "100000000000000003"},
                                          {"display", "Борис"},
                                          {"viewers", 1}};
        extra();
        app.servers.current_channel = kVoice;
        app.notify();
    };
    auto* feed = new QTimer(QCoreApplication::instance());
    QObject::connect(feed, &QTimer::timeout, seed);
    feed->start(60);
    seed();
}

// Two members in a voice channel, Борис sharing his screen and the own user watching it.
std::shared_ptr<WatchReceiver> seed_live_stream(AppView& app) {
    auto receiver = std::make_shared<WatchReceiver>(kStream, 0);
    receiver->store_frame(pattern_frame());
    keep_seeding(app, call_members({{"100000000000000002", "Алиса"}, {"100000000000000003", "Борис"}}),
                 [&app, receiver] {
                     app.streams.watched[kStream] = receiver;
                     app.streams.watch_frames[kStream] = watch_receiver_handle(*receiver);
                 });
    return receiver;
}

// The own share running in the call beside Борис's stream while the link is down: the connection
// has forgotten the share's stream id, the view still lists its stream.
void seed_own_share_link_down(AppView& app) {
    auto share = std::make_shared<ScreenSession>(ScreenSession::Params{.voice_channel_id = kVoice});
    // A pipe stands in for the helper's input, so that the ids' keyframe request does not stop it.
    int input[2];
    if (::pipe2(input, O_CLOEXEC | O_NONBLOCK) == 0) share->install_helper(HelperProcess{}, input[1]);
    share->set_stream_ids(kStream + 1, 0);
    share->reset_transport();
    const std::shared_ptr<const WatchFrame> frame = pattern_frame();
    auto preview = std::make_shared<SharePreview>();
    preview->width = frame->width;
    preview->height = frame->height;
    preview->bgra = frame->bgra;
    keep_seeding(app,
                 call_members({{"100000000000000001", "Демо"},
                               {"100000000000000002", "Алиса"},
                               {"100000000000000003", "Борис"}}),
                 [&app, share, preview] {
                     app.voice.streams[kStream + 1] = Json{{"id", kStream + 1},
                                                           {"channel_id", kVoice},
                                                           {"tid", "100000000000000001"},
                                                           {"display", "Демо"},
                                                           {"viewers", 0}};
                     app.streams.screen_session = share;
                     app.streams.screen_preview = preview;
                 });
}

}  // namespace

std::map<std::string, Opener> with_stream_openers(std::map<std::string, Opener> table) {
    table.emplace("stream-live", [](AppView& app) { seed_live_stream(app); });
    table.emplace("stream-own-link-down", seed_own_share_link_down);
    table.emplace("stream-pop-out", [](AppView& app) {
        auto receiver = seed_live_stream(app);
        std::optional<QRect> display;
        if (QScreen* s = QGuiApplication::primaryScreen()) display = s->geometry();
        ui::open_overlay_window(receiver, "Борис", false, display);
    });
    // The picker as it stands once the window list has come (the real list needs a joined voice channel).
    table.emplace("stream-picker", [](AppView& app) {
        StreamPicker picker;
        picker.listing = false;
        picker.windows = {{"Терминал — сборка", 0x1a00001}, {"Редактор: main.cpp", 0x1a00002}, {"Браузер", 0x1a00003}};
        open_layer(app.layers, std::move(picker));
    });
    return table;
}

QWidget* stream_shot_window() {
    const auto open = ui::open_stream_windows();
    return open.empty() ? nullptr : open.back()->window().widget();
}

}  // namespace tamvex::shot
