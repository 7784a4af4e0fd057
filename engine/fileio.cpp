#include "3dengine/fileio.h"

// Three file layers: Windows (handles, whose type says what a file is), POSIX
// (descriptors and fstat), and the C library's streams alone for targets
// without an operating system's file layer (bare-metal C libraries), where a
// file's kind cannot be told.
#if defined(_WIN32)
#define HALVANE_FILES_WIN32 1
#include <windows.h>
#include <io.h>
#elif defined(__unix__) || defined(__APPLE__)
#define HALVANE_FILES_POSIX 1
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <vector>
#endif

#include <cerrno>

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

[[maybe_unused]] constexpr const char* kDirectory = "is a directory";
[[maybe_unused]] constexpr const char* kNamedPipe = "is not a regular file (a named pipe)";
[[maybe_unused]] constexpr const char* kDevice = "is not a regular file (a device)";
[[maybe_unused]] constexpr const char* kSocket = "is not a regular file (a socket)";
[[maybe_unused]] constexpr const char* kOtherKind = "is not a regular file";
[[maybe_unused]] constexpr const char* kPermission = "cannot be read: permission denied";
constexpr const char* kCannotOpen = "cannot be opened";

void setProblem(std::string* problem, const char* text)
{
    if (problem)
        *problem = text;
}

}  // namespace

#if defined(HALVANE_FILES_POSIX)

namespace {

// What a file that is not a regular one is; null for a regular file.
const char* kindProblem(mode_t mode)
{
    if (S_ISREG(mode))
        return nullptr;
    if (S_ISDIR(mode))
        return kDirectory;
    if (S_ISFIFO(mode))
        return kNamedPipe;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return kDevice;
    if (S_ISSOCK(mode))
        return kSocket;
    return kOtherKind;
}

// Why an open failed. Some kinds cannot be opened at all (a socket gives
// ENXIO); the path, looked at only to word the message, says what it is.
const char* openProblem(const std::string& native, int error)
{
    struct stat info;
    if (::stat(native.c_str(), &info) == 0)
        if (const char* kind = kindProblem(info.st_mode))
            return kind;
    if (error == EISDIR)
        return kDirectory;
    if (error == EACCES || error == EPERM)
        return kPermission;
    return kCannotOpen;
}

// A descriptor of the regular file at native, or -1. The open does not wait
// (a named pipe without a writer would block it), the kind is taken from the
// opened descriptor (the path could be swapped between a look and the open),
// and only a regular file goes on, in blocking mode for its reads.
int openRegular(const std::string& native, std::string* problem)
{
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    int file;
    do
        file = ::open(native.c_str(), flags);
    while (file < 0 && errno == EINTR);
    if (file < 0) {
        setProblem(problem, openProblem(native, errno));
        return -1;
    }
    struct stat info;
    const char* problemText = ::fstat(file, &info) == 0 ? kindProblem(info.st_mode) : kCannotOpen;
    if (!problemText) {
        const int status = ::fcntl(file, F_GETFL);
        if (status < 0 || ::fcntl(file, F_SETFL, status & ~O_NONBLOCK) < 0)
            problemText = kCannotOpen;
    }
    if (problemText) {
        ::close(file);
        setProblem(problem, problemText);
        return -1;
    }
    return file;
}

// Text and bytes read the same here.
std::FILE* openStream(const std::string& native, bool, std::string* problem)
{
    const int file = openRegular(native, problem);
    if (file < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(file, "r");
    if (!stream) {
        ::close(file);
        setProblem(problem, kCannotOpen);
    }
    return stream;
}

}  // namespace

int rawOpen(const char* path, std::string* problem)
{
    return openRegular(nativePath(path), problem);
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

#elif defined(HALVANE_FILES_WIN32)

namespace {

// What an opened file that is not on disk is; null for a disk file. (Opening
// a pipe or a device on Windows does not wait; reading it would.)
const char* kindProblem(HANDLE handle)
{
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        return nullptr;
    case FILE_TYPE_PIPE:
        return kNamedPipe;
    case FILE_TYPE_CHAR:
        return kDevice;
    default:
        return kOtherKind;
    }
}

// Windows refuses to open a directory with "access denied": the path says
// which it was.
const char* openProblem(const std::string& native, bool accessDenied)
{
    const DWORD attributes = GetFileAttributesA(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return kDirectory;
    return accessDenied ? kPermission : kCannotOpen;
}

std::FILE* openStream(const std::string& native, bool text, std::string* problem)
{
    std::FILE* file = std::fopen(native.c_str(), text ? "rt" : "rb");
    if (!file) {
        setProblem(problem, openProblem(native, errno == EACCES));
        return nullptr;
    }
    if (const char* kind = kindProblem(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) {
        std::fclose(file);
        setProblem(problem, kind);
        return nullptr;
    }
    return file;
}

}  // namespace

int rawOpen(const char* path, std::string* problem)
{
    const std::string native = nativePath(path);
    HFILE file = _lopen(native.c_str(), OF_READ);
    if (file == HFILE_ERROR) {
        setProblem(problem, openProblem(native, GetLastError() == ERROR_ACCESS_DENIED));
        return -1;
    }
    if (const char* kind = kindProblem(reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)))) {
        _lclose(file);
        setProblem(problem, kind);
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

// The C library's streams alone. Raw files are streams too, named by their
// place in a table (the bitmaps are read from one thread at a time).
namespace {

std::vector<std::FILE*> s_rawFiles;

std::FILE* openStream(const std::string& native, bool text, std::string* problem)
{
    std::FILE* file = std::fopen(native.c_str(), text ? "r" : "rb");
    if (!file)
        setProblem(problem, kCannotOpen);
    return file;
}

}  // namespace

int rawOpen(const char* path, std::string* problem)
{
    std::FILE* file = openStream(nativePath(path), false, problem);
    if (!file)
        return -1;
    for (size_t i = 0; i < s_rawFiles.size(); ++i)
        if (!s_rawFiles[i]) {
            s_rawFiles[i] = file;
            return static_cast<int>(i);
        }
    s_rawFiles.push_back(file);
    return static_cast<int>(s_rawFiles.size() - 1);
}

long rawRead(int file, void* buffer, unsigned long size)
{
    std::FILE* stream = s_rawFiles[static_cast<size_t>(file)];
    const size_t got = std::fread(buffer, 1, size, stream);
    return got < size && std::ferror(stream) ? -1 : static_cast<long>(got);
}

void rawClose(int file)
{
    std::fclose(s_rawFiles[static_cast<size_t>(file)]);
    s_rawFiles[static_cast<size_t>(file)] = nullptr;
}

#endif

std::FILE* openTextFile(const char* path, std::string* problem)
{
    return openStream(nativePath(path), true, problem);
}

std::FILE* openNativeFile(const char* native, std::string* problem)
{
    return openStream(native, false, problem);
}

}  // namespace halvane
