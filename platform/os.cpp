// POSIX and Windows versions of the services of os.h. This file and the serial port are the only
// places of the program that ask which system they run on.

#include "platform/os.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

std::tm LocalTime(std::time_t t, long *utcOffsetSeconds) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
    if (utcOffsetSeconds) {
        // _mkgmtime reads the local fields as if they were UTC and may normalise the struct it is
        // given, so it works on a copy and leaves `local` as returned.
        std::tm copy = local;
        *utcOffsetSeconds = long(_mkgmtime(&copy) - t); // the local fields read as UTC
    }
#else
    localtime_r(&t, &local);
    if (utcOffsetSeconds)
        *utcOffsetSeconds = local.tm_gmtoff;
#endif
    return local;
}

void FormatUtcOffset(long seconds, bool colon, char *text, size_t size) {
    // Hours and minutes come from the absolute value and the sign is written apart: -19800 gives
    // hours 5 and minutes 330 % 60 = 30, so "-05:30" or "-0530".
    const long magnitude = seconds < 0 ? -seconds : seconds;
    std::snprintf(text, size, colon ? "%c%02ld:%02ld" : "%c%02ld%02ld", seconds < 0 ? '-' : '+',
                  magnitude / 3600 % 100, magnitude / 60 % 60);
}

int OpenFile(const char *path, int flags, int mode) {
#ifdef _WIN32
    // Windows knows only read-only or read-write, so the owner's write bit 0200 alone chooses
    // between them.
    const int permissions = (mode & 0200) ? _S_IREAD | _S_IWRITE : _S_IREAD;
    return _wopen(PathFromUtf8(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, permissions);
#else
    return ::open(path, flags | O_CLOEXEC, mode);
#endif
}

int SyncFile(int fd) {
#ifdef _WIN32
    return _commit(fd);
#else
    return ::fsync(fd);
#endif
}

int SyncFileByName(const char *path) {
    // Windows syncs only through a handle that may write; POSIX needs no more than reading.
#ifdef _WIN32
    const int fd = OpenFile(path, O_WRONLY);
#else
    const int fd = OpenFile(path, O_RDONLY);
#endif
    if (fd < 0)
        return -1;
    const int result = SyncFile(fd);
    // close may overwrite errno, so the sync's error is kept and restored for the caller.
    const int err = errno;
    ::close(fd);
    errno = err;
    return result;
}

std::filesystem::path PathFromUtf8(const char *path) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t *>(path)));
}

std::string Utf8Path(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

int WriteWholeLines(int fd, const char *data, size_t size, long long fileBytes) {
    size_t done = 0;
    while (done < size) {
#ifdef _WIN32
        // Each call passes at most 1 << 30 bytes, so the count fits _write's unsigned argument and
        // its int result.
        const long long n =
            _write(fd, data + done, unsigned(std::min<size_t>(size - done, 1 << 30)));
#else
        const long long n = write(fd, data + done, size - done);
#endif
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write that took nothing without an error is reported as ENOSPC.
        const int err = n < 0 ? errno : ENOSPC;
        // Steps back to just after the last newline written: with data "a\nbc" and done 3, whole
        // is 2, so the file is cut to fileBytes + 2.
        size_t whole = done;
        while (whole > 0 && data[whole - 1] != '\n')
            --whole;
        if (whole != done) {
#ifdef _WIN32
            (void)_chsize_s(fd, fileBytes + (long long)whole);
#else
            (void)ftruncate(fd, off_t(fileBytes + (long long)whole));
#endif
        }
        return err;
    }
    return 0;
}

void UseUtf8Console() {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
}
