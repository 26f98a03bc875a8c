// Carrier of the precompiled header the test programs share (see
// tests/CMakeLists.txt); it compiles nothing of its own.
