// Sanitizer builds of the player's test program only. The web engine's own library frees some of its
// objects through a base of a smaller size than it made them with, and its many threads make the
// leak check's stop-the-world crash now and then at exit (reports with no frame outside the engine).
// Neither check can be narrowed to one library, so both are off for this one program; every other
// check stays on here, and both stay on in every other program.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0:detect_leaks=0"; }
