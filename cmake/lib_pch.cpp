// The owner of the libraries' precompiled header (cmake/nev.cmake): compiling
// this empty file makes the header that every library file then reuses.
