// The owner of the tests' precompiled header (cmake/nev.cmake): compiling this
// empty file makes the header that every test file then reuses.
