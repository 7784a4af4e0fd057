// The file layer: program paths are written with a backslash ("data\sand.bmp").
#pragma once

#include <cstdio>
#include <string>

namespace halvane {

// The path as the operating system takes it: on systems whose separator is '/',
// every '\' becomes '/'.
std::string nativePath(const char* path);

// Buffered text input for meshes and keyframes; null when the file cannot be
// opened or is a directory, and then problem (when given) says which:
// "cannot be opened", "is a directory" or "cannot be read: permission denied".
std::FILE* openTextFile(const char* path, std::string* problem = nullptr);

// Unbuffered whole-block reads for bitmaps (_lopen/_lread/_lclose on Windows,
// open/read/close elsewhere).
int rawOpen(const char* path, std::string* problem = nullptr);  // -1 as openTextFile's null
long rawRead(int file, void* buffer, unsigned long size);  // bytes read, or -1
void rawClose(int file);

}  // namespace halvane
