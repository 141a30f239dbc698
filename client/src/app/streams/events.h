#pragma once

// The session events of the own share, the watched streams and the stream picker: the capture
// helper's, the receivers' and the window list's reports, and the socket coming and going under
// them. app/session_events.cpp routes them here.

#include "events/session_event.h"

namespace tamvex {

struct AppView;

void on_capture_started(AppView& view, SessionEvent::CaptureStarted& event);
void on_preview_ready(AppView& view, const SessionEvent::PreviewReady& event);
void on_capture_audio_unavailable(AppView& view, const SessionEvent::CaptureAudioUnavailable& event);
void on_capture_ended(AppView& view, const SessionEvent::CaptureEnded& event);
void on_watch_frame(AppView& view, const SessionEvent::WatchFrame& event);
void on_watch_ended(AppView& view, const SessionEvent::WatchEnded& event);
void on_window_thumbnails(AppView& view, SessionEvent::WindowThumbnails& event);
// A socket back up asks again for the streams still watched; a lost one resyncs them and lets go of
// a share whose end the server never answered.
void on_streams_connected(AppView& view, const SessionEvent::Connected& event);
void on_streams_connection_lost(AppView& view, const SessionEvent::ConnectionLost& event);

}  // namespace tamvex
