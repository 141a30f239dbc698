#pragma once

// libopus, loaded by the first encoder or decoder made instead of at the program's start: nothing
// before the first frame needs it. Include this instead of <opus/opus.h>; the opus_* calls after it
// go through the loaded library.

#include <opus/opus.h>

#include <string>

// clang-format off
#define TAMVEX_OPUS_FUNCTIONS(X)                                                                    \
    X(opus_encoder_create) X(opus_encoder_ctl) X(opus_encoder_destroy) X(opus_encode)               \
    X(opus_encode_float) X(opus_decoder_create) X(opus_decoder_destroy) X(opus_decoder_get_size)    \
    X(opus_decode_float)
// clang-format on

#include "util/shared_library.h"

namespace tamvex {

struct OpusLib {
    bool loaded = false;  // every function below was found
    TAMVEX_OPUS_FUNCTIONS(TAMVEX_LIB_MEMBER)
};

// The library's soname, and the code a maker gives when it cannot be loaded (below Opus's own).
inline constexpr const char* kOpusSoname = "libopus.so.0";
inline constexpr int kOpusLibraryMissing = -100;

// Loads libopus once (from any thread); `loaded` is false, with a line on standard error, when the
// library or one of its functions is missing. Every encoder and decoder is made after a check of it.
const OpusLib& opus_lib();

// An Opus error code as the status line shows it after "Opus: ".
std::string opus_error_text(int code);

}  // namespace tamvex

#ifndef TAMVEX_OPUS_LIB_IMPL
#define opus_encoder_create (::tamvex::opus_lib().opus_encoder_create)
#define opus_encoder_ctl (::tamvex::opus_lib().opus_encoder_ctl)
#define opus_encoder_destroy (::tamvex::opus_lib().opus_encoder_destroy)
#define opus_encode (::tamvex::opus_lib().opus_encode)
#define opus_encode_float (::tamvex::opus_lib().opus_encode_float)
#define opus_decoder_create (::tamvex::opus_lib().opus_decoder_create)
#define opus_decoder_destroy (::tamvex::opus_lib().opus_decoder_destroy)
#define opus_decoder_get_size (::tamvex::opus_lib().opus_decoder_get_size)
#define opus_decode_float (::tamvex::opus_lib().opus_decode_float)
#endif
