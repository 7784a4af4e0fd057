#include "3dengine/fileio.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace halvane {

std::string nativePath(const char* path)
{
    std::string result = path;
#ifndef _WIN32
    for (char& c : result)
        if (c == '\\')
            c = '/';
#endif
    return result;
}

namespace {

bool isDirectory(const std::string& native)
{
    struct stat info;
    return ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Why a file could not be opened, from the error of the open. A directory is
// named as such on every system (Windows refuses to open one with "access
// denied", others open it and fail at the first read).
const char* openProblem(const std::string& native, int error)
{
    if (error == EISDIR || isDirectory(native))
        return "is a directory";
    if (error == EACCES || error == EPERM)
        return "cannot be read: permission denied";
    return "cannot be opened";
}

void setProblem(std::string* problem, const char* text)
{
    if (problem)
        *problem = text;
}

}  // namespace

std::FILE* openTextFile(const char* path, std::string* problem)
{
    const std::string native = nativePath(path);
    std::FILE* file = std::fopen(native.c_str(), "rt");
    if (!file) {
        setProblem(problem, openProblem(native, errno));
        return nullptr;
    }
    struct stat info;
    if (::fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        setProblem(problem, "is a directory");
        return nullptr;
    }
    return file;
}

#ifdef _WIN32

int rawOpen(const char* path, std::string* problem)
{
    const std::string native = nativePath(path);
    HFILE file = _lopen(native.c_str(), OF_READ);
    if (file == HFILE_ERROR) {
        const DWORD error = GetLastError();
        setProblem(problem, openProblem(native, error == ERROR_ACCESS_DENIED ? EACCES : ENOENT));
        return -1;
    }
    return static_cast<int>(file);
}

long rawRead(int file, void* buffer, unsigned long size)
{
    // _lread takes at most UINT_MAX bytes per call; loop until the block is
    // complete or the file ends.
    unsigned long done = 0;
    while (done < size) {
        UINT got = _lread(static_cast<HFILE>(file), static_cast<char*>(buffer) + done, static_cast<UINT>(size - done));
        if (got == static_cast<UINT>(HFILE_ERROR))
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

int rawOpen(const char* path, std::string* problem)
{
    const std::string native = nativePath(path);
    const int file = ::open(native.c_str(), O_RDONLY);
    if (file < 0) {
        setProblem(problem, openProblem(native, errno));
        return -1;
    }
    struct stat info;
    if (::fstat(file, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(file);
        setProblem(problem, "is a directory");
        return -1;
    }
    return file;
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

}  // namespace halvane
