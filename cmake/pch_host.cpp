// Builds nothing: its target only holds a precompiled header that other targets reuse.
