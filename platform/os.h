#pragma once
// Services of the operating system that POSIX and Windows spell differently: local time with
// its zone, opening a file that no child process inherits, syncing a file to disk, and file
// names, which are UTF-8 throughout the program. Plain C++ with no Qt, so that the simulated
// sensor can use it too.

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>

// `t` as local time; with `utcOffsetSeconds`, also the zone's offset from UTC at that moment
// (east of Greenwich positive, daylight saving included).
std::tm LocalTime(std::time_t t, long *utcOffsetSeconds = nullptr);
// An offset from UTC as ISO 8601 writes it, "+05:30" (or "+0530" without `colon`), into `text`.
// strftime's %z is no help: Windows' run-time writes the zone's name there.
void FormatUtcOffset(long seconds, bool colon, char *text, size_t size);

// Opens the file `path` as open(2) does with `flags` (O_WRONLY, O_CREAT, ...) and, for a new
// file, permissions `mode`; the descriptor is never inherited by a child process, and data
// passes unchanged (no text-mode translation). A descriptor, or -1 with errno set.
int OpenFile(const char *path, int flags, int mode = 0666);
// Writes what the system still holds of the open file `fd` through to the disk. 0, or -1 with
// errno set.
int SyncFile(int fd);
// The same for the file `path`, written and closed by someone else (an image the toolkit saved).
int SyncFileByName(const char *path);

// Writes `size` bytes of whole lines to `fd`, a file that holds `fileBytes` bytes of earlier
// lines (or a pipe). 0 when every byte went out; else the error (errno; ENOSPC for a write that
// took nothing), after a file has been cut back to its last whole line: a torn line would read
// as a bad row.
int WriteWholeLines(int fd, const char *data, size_t size, long long fileBytes);

// File names as std::filesystem paths and back, without the system's narrow code page in
// between (Windows keeps paths in UTF-16).
std::filesystem::path PathFromUtf8(const char *path);
std::string Utf8Path(const std::filesystem::path &path);

// Text written to a Windows console is taken as UTF-8, as the program's texts are (the console
// keeps a code page of its own). Elsewhere nothing changes. Called first thing in main.
void UseUtf8Console();
