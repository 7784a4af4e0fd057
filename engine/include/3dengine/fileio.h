// The file layer: program paths are written with a backslash ("data\sand.bmp").
//
// Every reader opens only regular files. A named pipe, a device or a socket
// is refused as soon as it is opened, without waiting for a writer or reading
// a byte (the open does not block, and the kind is checked on the opened file,
// not on its path), with a problem that says what it is.
#pragma once

#include <cstdio>
#include <string>

namespace halvane {

// The path as the operating system takes it: on systems whose separator is '/',
// every '\' becomes '/'.
std::string nativePath(const char* path);

// Buffered text input for meshes and keyframes; null when the file cannot be
// opened or is not a regular file, and then problem (when given) says why:
// "cannot be opened", "is a directory", "cannot be read: permission denied",
// or "is not a regular file (a named pipe)", "(a device)", "(a socket)".
std::FILE* openTextFile(const char* path, std::string* problem = nullptr);
// The same for a path exactly as the operating system takes it (no
// translation of separators or of the data directory), read as bytes (no
// line-break translation on any system).
std::FILE* openNativeFile(const char* native, std::string* problem = nullptr);

// Unbuffered whole-block reads for bitmaps (_lopen/_lread/_lclose on Windows,
// open/read/close elsewhere).
int rawOpen(const char* path, std::string* problem = nullptr);  // -1 as openTextFile's null
long rawRead(int file, void* buffer, unsigned long size);  // bytes read, or -1
void rawClose(int file);

}  // namespace halvane
