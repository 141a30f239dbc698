/*
 * Lets code call libpulse by its usual pa_* names without linking to it. One list of function
 * names yields the members of a table, and the loader in the .cpp file fills that table from the
 * same list. The macros at the end then turn each listed name into a lookup in the table that
 * pulse_lib() returns, so whichever pa_* call comes first also brings the library in. Types, enums
 * and constants still come straight from the PulseAudio header. To use one more function, add it
 * both to the list and to the macros.
 */
#pragma once

// libpulse, loaded when the first sound device is opened instead of at the program's start: it
// brings a dozen libraries of its own (the sound file codecs, the system bus), which the first
// frame need not wait for. Include this instead of <pulse/pulseaudio.h>; the pa_* calls after it
// go through the loaded library.

#include <pulse/pulseaudio.h>

// clang-format off
#define TAMVEX_PULSE_FUNCTIONS(X)                                                                     \
    X(pa_context_connect) X(pa_context_disconnect) X(pa_context_errno) X(pa_context_get_sink_info_list)  \
    X(pa_context_move_sink_input_by_name) X(pa_context_move_source_output_by_name)                       \
    X(pa_stream_get_device_name) X(pa_stream_get_index) X(pa_stream_set_moved_callback)                  \
    X(pa_context_get_source_info_list) X(pa_context_get_state) X(pa_context_new)                         \
    X(pa_context_set_state_callback) X(pa_context_set_subscribe_callback) X(pa_context_subscribe)        \
    X(pa_context_unref) X(pa_operation_cancel) X(pa_operation_get_state) X(pa_operation_unref)            \
    X(pa_stream_connect_playback) X(pa_stream_connect_record) X(pa_stream_disconnect) X(pa_stream_drop)  \
    X(pa_stream_get_state) X(pa_stream_get_time) X(pa_stream_get_timing_info) X(pa_stream_new)           \
    X(pa_stream_peek) X(pa_stream_readable_size) X(pa_stream_set_read_callback)                          \
    X(pa_stream_set_started_callback) X(pa_stream_set_state_callback) X(pa_stream_set_underflow_callback) \
    X(pa_stream_set_write_callback) X(pa_stream_unref) X(pa_stream_update_timing_info) X(pa_stream_write) \
    X(pa_strerror) X(pa_threaded_mainloop_free)                                                          \
    X(pa_threaded_mainloop_get_api) X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_new)             \
    X(pa_mainloop_api_once) X(pa_threaded_mainloop_set_name)                                             \
    X(pa_threaded_mainloop_signal) X(pa_threaded_mainloop_start) X(pa_threaded_mainloop_stop)            \
    X(pa_threaded_mainloop_unlock) X(pa_threaded_mainloop_wait) X(pa_usec_to_bytes)
// clang-format on

#include "util/shared_library.h"

namespace tamvex {

// The table of entry points. A member carries the same name as its libpulse function, which the
// macros below rely on. Callers get it as a const reference, so they cannot alter an entry.
struct PulseLib {
    // Check this before the first pa_* call, since the macros below go to the table without
    // testing it. True says only that the functions were found, not that a sound server can be
    // reached.
    bool loaded = false;  // every function below was found
    // This must expand before the macros below are defined: afterwards a listed name would be
    // replaced by its table lookup and could no longer name a member.
    TAMVEX_PULSE_FUNCTIONS(TAMVEX_LIB_MEMBER)
};

// Loads libpulse once (from any thread); `loaded` is false, with a line on standard error, when
// the library or one of its functions is missing.
const PulseLib& pulse_lib();

}  // namespace tamvex

#ifndef TAMVEX_PULSE_LIB_IMPL
// pa_context_connect(c, ...) becomes (::tamvex::pulse_lib().pa_context_connect)(c, ...). The
// preprocessor does not replace a name again inside its own expansion, so the inner one stays the
// member. The macros take no parameters, so a bare name, say one passed as a callback, is
// redirected too. A listed name without a macro here would compile but need libpulse at link time;
// a macro without a list entry fails to compile where it is used.
#define pa_context_connect (::tamvex::pulse_lib().pa_context_connect)
#define pa_context_disconnect (::tamvex::pulse_lib().pa_context_disconnect)
#define pa_context_move_sink_input_by_name (::tamvex::pulse_lib().pa_context_move_sink_input_by_name)
#define pa_context_move_source_output_by_name (::tamvex::pulse_lib().pa_context_move_source_output_by_name)
#define pa_stream_get_device_name (::tamvex::pulse_lib().pa_stream_get_device_name)
#define pa_stream_get_index (::tamvex::pulse_lib().pa_stream_get_index)
#define pa_stream_set_moved_callback (::tamvex::pulse_lib().pa_stream_set_moved_callback)
#define pa_context_errno (::tamvex::pulse_lib().pa_context_errno)
#define pa_context_get_sink_info_list (::tamvex::pulse_lib().pa_context_get_sink_info_list)
#define pa_context_get_source_info_list (::tamvex::pulse_lib().pa_context_get_source_info_list)
#define pa_context_get_state (::tamvex::pulse_lib().pa_context_get_state)
#define pa_context_new (::tamvex::pulse_lib().pa_context_new)
#define pa_context_set_state_callback (::tamvex::pulse_lib().pa_context_set_state_callback)
#define pa_context_set_subscribe_callback (::tamvex::pulse_lib().pa_context_set_subscribe_callback)
#define pa_context_subscribe (::tamvex::pulse_lib().pa_context_subscribe)
#define pa_context_unref (::tamvex::pulse_lib().pa_context_unref)
#define pa_operation_cancel (::tamvex::pulse_lib().pa_operation_cancel)
#define pa_operation_get_state (::tamvex::pulse_lib().pa_operation_get_state)
#define pa_operation_unref (::tamvex::pulse_lib().pa_operation_unref)
#define pa_stream_connect_playback (::tamvex::pulse_lib().pa_stream_connect_playback)
#define pa_stream_connect_record (::tamvex::pulse_lib().pa_stream_connect_record)
#define pa_stream_disconnect (::tamvex::pulse_lib().pa_stream_disconnect)
#define pa_stream_drop (::tamvex::pulse_lib().pa_stream_drop)
#define pa_stream_get_state (::tamvex::pulse_lib().pa_stream_get_state)
#define pa_stream_get_time (::tamvex::pulse_lib().pa_stream_get_time)
#define pa_stream_get_timing_info (::tamvex::pulse_lib().pa_stream_get_timing_info)
#define pa_stream_new (::tamvex::pulse_lib().pa_stream_new)
#define pa_stream_peek (::tamvex::pulse_lib().pa_stream_peek)
#define pa_stream_readable_size (::tamvex::pulse_lib().pa_stream_readable_size)
#define pa_stream_set_read_callback (::tamvex::pulse_lib().pa_stream_set_read_callback)
#define pa_stream_set_started_callback (::tamvex::pulse_lib().pa_stream_set_started_callback)
#define pa_stream_set_state_callback (::tamvex::pulse_lib().pa_stream_set_state_callback)
#define pa_stream_set_underflow_callback (::tamvex::pulse_lib().pa_stream_set_underflow_callback)
#define pa_stream_set_write_callback (::tamvex::pulse_lib().pa_stream_set_write_callback)
#define pa_stream_unref (::tamvex::pulse_lib().pa_stream_unref)
#define pa_stream_update_timing_info (::tamvex::pulse_lib().pa_stream_update_timing_info)
#define pa_stream_write (::tamvex::pulse_lib().pa_stream_write)
// The text comes from libpulse itself, so this cannot explain why the library failed to load.
#define pa_strerror (::tamvex::pulse_lib().pa_strerror)
#define pa_threaded_mainloop_free (::tamvex::pulse_lib().pa_threaded_mainloop_free)
#define pa_threaded_mainloop_get_api (::tamvex::pulse_lib().pa_threaded_mainloop_get_api)
#define pa_threaded_mainloop_lock (::tamvex::pulse_lib().pa_threaded_mainloop_lock)
#define pa_threaded_mainloop_new (::tamvex::pulse_lib().pa_threaded_mainloop_new)
#define pa_mainloop_api_once (::tamvex::pulse_lib().pa_mainloop_api_once)
#define pa_threaded_mainloop_set_name (::tamvex::pulse_lib().pa_threaded_mainloop_set_name)
#define pa_threaded_mainloop_signal (::tamvex::pulse_lib().pa_threaded_mainloop_signal)
#define pa_threaded_mainloop_start (::tamvex::pulse_lib().pa_threaded_mainloop_start)
#define pa_threaded_mainloop_stop (::tamvex::pulse_lib().pa_threaded_mainloop_stop)
#define pa_threaded_mainloop_unlock (::tamvex::pulse_lib().pa_threaded_mainloop_unlock)
// Gives up the main loop's lock while it sleeps and takes it again before returning, so the caller
// must hold the lock and test its condition again afterwards.
#define pa_threaded_mainloop_wait (::tamvex::pulse_lib().pa_threaded_mainloop_wait)
// Plain arithmetic, yet it needs the loaded library as well. For example, 10000 microseconds of
// 16-bit stereo at 48000 Hz are 480 frames of 4 bytes, so 1920 bytes.
#define pa_usec_to_bytes (::tamvex::pulse_lib().pa_usec_to_bytes)
#endif
