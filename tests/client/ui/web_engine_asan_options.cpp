// Sanitizer builds only. The web engine's own library frees some of its objects through a base of a
// smaller size than it made them with (a report deep inside the engine's page teardown, no frame of
// ours). The check cannot be narrowed to one library, so it is off for this one test program; every
// other check, leaks included, stays on.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
