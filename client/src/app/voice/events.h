#pragma once

// The session events the call handles: the engine's reports, the socket coming and going under a
// call, the tester metrics and the global hotkeys. app/session_events.cpp routes them here.

#include "events/session_event.h"

namespace tamvex {

struct AppView;

void on_voice_failed(AppView& view, const SessionEvent::VoiceFailed& event);
void on_mic_failed(AppView& view, const SessionEvent::MicFailed& event);
void on_output_fallback(AppView& view, const SessionEvent::OutputFallback& event);
void on_own_speaking_level(AppView& view, const SessionEvent::SpeakingLevel& event);
// The running engine's microphone level as the engine's own report (the engine posts none for it:
// its loop does not allocate); false while no engine runs.
bool read_own_level(AppView& view);
void on_voice_notice(AppView& view, const SessionEvent::VoiceNotice& event);
// A socket back up rejoins the call it lost; a lost one ends the call and keeps what to rejoin.
void on_voice_connected(AppView& view, const SessionEvent::Connected& event);
void on_voice_connection_lost(AppView& view, const SessionEvent::ConnectionLost& event);
void on_metrics_loaded(AppView& view, SessionEvent::MetricsLoaded& event);
void on_hotkey(AppView& view, const SessionEvent::Hotkey& event);
void on_hotkey_refused(AppView& view, SessionEvent::HotkeyRefused& event);

}  // namespace tamvex
