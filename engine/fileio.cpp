#include "fileio.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

static std::string s_dataDirectory;

void setDataDirectory(const char* directory)
{
    s_dataDirectory = directory ? directory : "";
}

std::string nativePath(const char* path)
{
    std::string result = path;
    if (!s_dataDirectory.empty() && (result.rfind("data\\", 0) == 0 || result.rfind("data/", 0) == 0))
        result = s_dataDirectory + "/" + result.substr(5);
#ifndef _WIN32
    for (char& c : result)
        if (c == '\\')
            c = '/';
#endif
    return result;
}

std::FILE* openTextFile(const char* path)
{
    return std::fopen(nativePath(path).c_str(), "rt");
}

#ifdef _WIN32

int rawOpen(const char* path)
{
    HFILE file = _lopen(nativePath(path).c_str(), OF_READ);
    return file == HFILE_ERROR ? -1 : static_cast<int>(file);
}

long rawRead(int file, void* buffer, unsigned long size)
{
    // _lread takes at most UINT_MAX bytes per call; loop until the block is
    // complete or the file ends.
    unsigned long done = 0;
    while (done < size) {
        UINT got = _lread(static_cast<HFILE>(file), static_cast<char*>(buffer) + done, static_cast<UINT>(size - done));
        if (got == HFILE_ERROR)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return static_cast<long>(done);
}

void rawClose(int file)
{
    _lclose(static_cast<HFILE>(file));
}

#else

int rawOpen(const char* path)
{
    return ::open(nativePath(path).c_str(), O_RDONLY);
}

long rawRead(int file, void* buffer, unsigned long size)
{
    // read() may return fewer bytes than asked; loop until the block is
    // complete or the file ends.
    unsigned long done = 0;
    while (done < size) {
        ssize_t got = ::read(file, static_cast<char*>(buffer) + done, size - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<unsigned long>(got);
    }
    return static_cast<long>(done);
}

void rawClose(int file)
{
    ::close(file);
}

#endif
