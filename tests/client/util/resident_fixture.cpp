// Data the loader writes at start, in a file of its own so that no read of it is folded away.

// Addresses: relocated at load, then made read-only.
extern const char* const kRelocatedNames[] = {"alpha", "beta", "gamma"};
// Written by the test itself.
extern int g_written_counter;
int g_written_counter = 1;
