/* A stand-in for the noise-suppression library: same six functions, passes each hop through
   (what it is given has already been high-pass filtered by the client). Built with STAND_IN_HOP
   and STAND_IN_NAN to play a wrong or a failing library. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#ifndef STAND_IN_HOP
#define STAND_IN_HOP 480
#endif

struct state {
    float in[480];
    float out[480];
};

void* dfn_create(const unsigned char* model, size_t len, float a, float b) {
    (void)a;
    (void)b;
    if (!model || len == 0) return NULL;
    return calloc(1, sizeof(struct state));
}
void dfn_destroy(void* s) { free(s); }
size_t dfn_hop(void* s) { (void)s; return STAND_IN_HOP; }
float* dfn_in(void* s) { return ((struct state*)s)->in; }
float* dfn_out(void* s) { return ((struct state*)s)->out; }
float dfn_process(void* s) {
    struct state* st = s;
    memcpy(st->out, st->in, sizeof st->in);
#ifdef STAND_IN_NAN
    st->out[7] = NAN;
#endif
    return 0.0f;
}
