// Sanitizer builds of the player's test program only. The web engine's own library frees some of its
// objects through a base of a smaller size than it made them with, and keeps a few of its browser's
// objects past exit (reports with no frame outside the engine). Neither check can be narrowed to one
// library through the options, so they are narrowed to this one program: delete sizes go unchecked
// here, and leaks made inside the engine's library are not reported; every other check stays on.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6WebEngineCore.so\n"; }
