// Files by name: only regular files are ever opened; arrays of unsigned numbers as text files; the
// layout file's limits.
//
// A name is looked at with stat() before anything opens it: opening a FIFO waits for its other
// end, possibly for ever, and a device, a socket or a folder must never be read or overwritten as
// a file (a save that renames over a device node destroys it). What was opened is looked at again,
// and O_NONBLOCK keeps even a FIFO put there in between from blocking the open.

#include "platform/os.h"
#include "platform/ui_internal.h"

#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

using namespace pdux;

namespace {

// Far beyond any real layout (the program's own is under 100 KiB, 23 levels deep), far below
// what would exhaust the form reader, which recurses once per level.
constexpr qint64 MAX_LAYOUT_BYTES = 8 * 1024 * 1024;
constexpr int MAX_LAYOUT_DEPTH = 256;
// Temporary files of a save: hidden, and not ending in the target's extension, so that neither a
// file popup nor a person takes one for the file itself.
constexpr const char *TEMP_MARK = ".tmp-";
constexpr int TEMP_RANDOM = 6;

std::string lastError;

namespace fs = std::filesystem;

// What the file system calls below differ in between Unix and Windows, in one place.
#ifdef Q_OS_WIN
constexpr const char *SEPARATORS = "/\\";
// Windows has no FIFOs or devices under file names that block an open, and cannot remove or
// rename a file that is open: an open temporary file is safe from a clean-up by that alone.
int OpenName(const char *name, int flags, int mode = 0) {
    return ::_open(name, flags | _O_BINARY | _O_NOINHERIT, mode);
}
int OpenNew(const char *name) {
    return OpenName(name, O_WRONLY | O_CREAT | O_EXCL, _S_IREAD | _S_IWRITE);
}
void MakeBlocking(int) {}
bool SyncFile(int fd) {
    return ::_commit(fd) == 0;
}
void HoldWhileWriting(int) {}
bool Abandoned(const fs::path &) {
    return true;
}
bool Truncate(int fd, off_t size) {
    return ::_chsize_s(fd, size) == 0;
}
#else
// O_NONBLOCK: even a FIFO put in place of a regular file since it was looked at cannot block.
constexpr const char *SEPARATORS = "/";
int OpenName(const char *name, int flags, int mode = 0) {
    return ::open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
}
int OpenNew(const char *name) {
    return OpenName(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
}
void MakeBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}
bool SyncFile(int fd) {
    return ::fsync(fd) == 0;
}
// A save holds a lock on its temporary file until the rename.
void HoldWhileWriting(int fd) {
    ::flock(fd, LOCK_EX);
}
// A temporary file that no save holds was left by a save that died.
bool Abandoned(const fs::path &file) {
    const int fd = OpenName(file.c_str(), O_RDONLY | O_NOFOLLOW);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
}
bool Truncate(int fd, off_t size) {
    return ::ftruncate(fd, size) == 0;
}
#endif

int Refuse(int code, std::string why) {
    lastError = std::move(why);
    return code;
}

// Why a name that exists cannot be used as a file; nullptr for a regular file.
const char *NotAFile(mode_t mode) {
    if (S_ISREG(mode))
        return nullptr;
    if (S_ISDIR(mode))
        return "the name is a folder";
    if (S_ISFIFO(mode))
        return "the name is a FIFO (named pipe), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "the name is a device, not a file";
#ifdef S_ISSOCK
    if (S_ISSOCK(mode))
        return "the name is a socket, not a file";
#endif
    return "the name is not a file";
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of(SEPARATORS);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string &path) {
    const size_t slash = path.find_last_of(SEPARATORS);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FolderExists(const std::string &path) {
    struct stat st {};
    return ::stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why opening failed, for the user.
std::string OpenErrorText(int err, bool writing, bool existed) {
    if (err == EACCES || err == EPERM) {
        if (!writing)
            return "the file cannot be read";
        return existed ? "the file is write-protected" : "no permission to write in the folder";
    }
    if (err == ENOENT || err == ENOTDIR)
        return writing ? "the folder does not exist" : "the file does not exist";
    if (writing)
        return FileWriteErrorText(err);
    return std::string("the file cannot be read (") + std::strerror(err) + ")";
}

// Looks at `name` through links without opening it. 1: a regular file (`st` filled); 0: nothing
// of that name (for writing: in a folder that exists); below 0: refused, and lastError says why.
int LookAt(const char *name, int access, struct stat &st) {
    lastError.clear();
    const bool writing = access != FILE_READ;
    const int code = writing ? UIE_FILE_NOT_WRITTEN : UIE_FILE_NOT_READ;
    if (!name || !*name)
        return Refuse(UIE_BAD_ARGUMENT, "no file name was given");
    if (::stat(name, &st) == 0) {
        if (const char *why = NotAFile(st.st_mode))
            return Refuse(code, why);
        return 1;
    }
    const int err = errno;
    std::error_code ec;
    if (err == ENOENT && fs::is_symlink(fs::symlink_status(PathFromUtf8(name), ec)))
        return Refuse(code, "the name is a link to nothing");
    if (err == ENOENT || err == ENOTDIR) {
        if (!writing)
            return Refuse(code, "the file does not exist");
        if (!FolderExists(name))
            return Refuse(code, "the folder does not exist");
        return 0;
    }
    if (err == EACCES)
        return Refuse(code, "no permission to open the folder");
    if (err == ELOOP)
        return Refuse(code, "the name is a loop of links");
    if (err == ENAMETOOLONG)
        return Refuse(code, "the name is too long");
    return Refuse(code, std::string("the name cannot be looked at (") + std::strerror(err) + ")");
}

// Writes all of `text` from the start of the file; false (errno set) when the disk takes less.
bool WriteAll(int fd, const std::string &text) {
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, unsigned(text.size() - done));
        if (n > 0) {
            done += size_t(n);
        } else if (n == 0) {
            errno = ENOSPC;
            return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::string RandomName() {
    static std::mt19937 generator{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<int> pick(0, int(sizeof letters) - 2);
    std::string name;
    for (int i = 0; i < TEMP_RANDOM; ++i)
        name += letters[pick(generator)];
    return name;
}

// "folder/.name.tmp-": a save of `target` makes its temporary file under this prefix.
std::string TempPrefix(const std::string &target) {
    return FolderOf(target) + "/." + BaseOf(target) + TEMP_MARK;
}

// Removes the temporary files of earlier saves of `target` that were left behind: those no save
// holds any more.
void RemoveLeftTemporaries(const std::string &target) {
    const std::string start = "." + BaseOf(target) + TEMP_MARK;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(PathFromUtf8(FolderOf(target).c_str()), ec)) {
        const std::string name = Utf8Path(entry.path().filename());
        if (name.size() != start.size() + TEMP_RANDOM || name.compare(0, start.size(), start) != 0)
            continue;
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec) && Abandoned(entry.path()))
            fs::remove(entry.path(), ec);
    }
}

// The text in a new temporary file beside `target`, on disk, then renamed over it. 0, or the
// errno of the step that failed; `made` says whether the temporary file could be created at all.
int SaveThroughTemporary(const std::string &target, const std::string &text, const struct stat *old,
                         bool &made) {
    const std::string prefix = TempPrefix(target);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        temp = prefix + RandomName();
        fd = OpenNew(temp.c_str());
        if (fd < 0 && errno != EEXIST)
            break;
    }
    made = fd >= 0;
    if (!made)
        return errno;
    MakeBlocking(fd);
    HoldWhileWriting(fd);
#ifndef Q_OS_WIN
    if (old) { // the replacement keeps the file's permissions (and owner, for root)
        ::fchmod(fd, old->st_mode & 07777);
        if (::geteuid() == 0)
            (void)!::fchown(fd, old->st_uid, old->st_gid);
    }
#else
    (void)old;
#endif
    int err = WriteAll(fd, text) && SyncFile(fd) ? 0 : errno;
#ifdef Q_OS_WIN
    ::_close(fd); // Windows renames no open file
    fd = -1;
#endif
    std::error_code renamed;
    if (!err)
        fs::rename(PathFromUtf8(temp.c_str()), PathFromUtf8(target.c_str()), renamed);
    if (!err && renamed)
        err = renamed.value();
    if (fd >= 0)
        ::close(fd);
    std::error_code ec;
    if (err) {
        fs::remove(PathFromUtf8(temp.c_str()), ec);
        return err;
    }
#ifndef Q_OS_WIN
    // The rename itself on disk.
    const int dirFd = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
#endif
    return 0;
}

// The text written over the file itself, for a writable file in a folder where nothing can be
// created. Its room is reserved first, so a full disk fails before the old content is touched.
// 0 or an errno.
int SaveInPlace(const std::string &target, const std::string &text, const struct stat &old) {
    const int fd = OpenName(target.c_str(), O_WRONLY);
    if (fd < 0)
        return errno;
    struct stat now {};
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != old.st_ino ||
        now.st_dev != old.st_dev) {
        ::close(fd);
        return EAGAIN; // replaced meanwhile: not what was looked at
    }
    MakeBlocking(fd);
    const off_t size = off_t(text.size());
    int err = 0;
#ifdef __linux__
    // Only the part beyond the old end: nothing of the old content is written here.
    if (size > now.st_size && ::fallocate(fd, 0, now.st_size, size - now.st_size) != 0 &&
        errno != EOPNOTSUPP)
        err = errno;
#endif
    if (!err && (!WriteAll(fd, text) || !Truncate(fd, size) || !SyncFile(fd)))
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    return err;
}

} // namespace

namespace pdux {

bool OpenFileDevice(QFile &file, const QString &path, int access) {
    const int fd = OpenFileByName(path.toLocal8Bit().constData(), access);
    if (fd < 0)
        return false;
    const QIODevice::OpenMode mode = access == FILE_READ     ? QIODevice::ReadOnly
                                     : access == FILE_APPEND ? QIODevice::Append
                                                             : QIODevice::WriteOnly;
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        lastError = "the file cannot be opened";
        return false;
    }
    return true;
}

bool ReadLayoutFile(const QString &path, QByteArray &content, std::string &why) {
    QFile file;
    if (!OpenFileDevice(file, path, FILE_READ)) {
        why = lastError;
        return false;
    }
    // Refused unread when it says so itself, and when it grew past the cap since.
    const std::string tooLarge = "is larger than " +
                                 std::to_string(MAX_LAYOUT_BYTES / (1024 * 1024)) +
                                 " MiB, more than any layout";
    if (file.size() > MAX_LAYOUT_BYTES) {
        why = tooLarge;
        return false;
    }
    content = file.read(MAX_LAYOUT_BYTES + 1);
    if (content.size() > MAX_LAYOUT_BYTES) {
        why = tooLarge;
        return false;
    }
    // The form reader recurses once per nested element; a file nested deeper than any layout
    // would exhaust the stack. Malformed XML is left to the loader, which names the fault.
    QXmlStreamReader xml(content);
    int depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > MAX_LAYOUT_DEPTH) {
            why = "nests elements deeper than " + std::to_string(MAX_LAYOUT_DEPTH) + " levels";
            return false;
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return true;
}

} // namespace pdux

int CheckFileName(const char *fileName, int access) {
    struct stat st {};
    const int found = LookAt(fileName, access, st);
    return found < 0 ? found : 0;
}

int OpenFileByName(const char *fileName, int access) {
    struct stat st {};
    const int found = LookAt(fileName, access, st);
    if (found < 0)
        return found;
    const bool writing = access != FILE_READ;
    const int flags = access == FILE_READ     ? O_RDONLY
                      : access == FILE_APPEND ? O_WRONLY | O_CREAT | O_APPEND
                                              : O_WRONLY | O_CREAT | O_TRUNC;
    const int fd = OpenName(fileName, flags, 0666);
    const int code = writing ? UIE_FILE_NOT_WRITTEN : UIE_FILE_NOT_READ;
    if (fd < 0)
        return Refuse(code, OpenErrorText(errno, writing, found == 1));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        const char *why = NotAFile(opened.st_mode);
        return Refuse(code, why ? why : "the file cannot be opened");
    }
    MakeBlocking(fd);
    return fd;
}

std::string FileLastErrorText() {
    return lastError;
}

std::string FileWriteErrorText(int errorNumber) {
    switch (errorNumber) {
    case ENOSPC:
        return "the disk is full";
#ifdef EDQUOT
    case EDQUOT:
        return "the disk quota is used up";
#endif
    case EFBIG:
        return "the file has reached its size limit";
    case EROFS:
        return "the disk is read-only";
    default:
        return std::string("the file cannot be written (") + std::strerror(errorNumber) + ")";
    }
}

int ArrayToFile(const char *fileName, const uint32_t *values, int count, int fieldWidth) {
    if (!values || count < 1)
        return UIE_BAD_ARGUMENT;
    struct stat st {};
    const int found = LookAt(fileName, FILE_WRITE, st);
    if (found < 0)
        return found;
    const int width = std::clamp(fieldWidth, 0, 20);
    std::string text;
    text.reserve(size_t(count) * size_t(std::max(width, 10) + 2));
    for (int i = 0; i < count; ++i) {
        char line[32];
        const int len = std::snprintf(line, sizeof line, "%*u\n", width, unsigned(values[i]));
        text.append(line, size_t(len));
    }
    // Through a link, the file it names is replaced and the link stays.
    std::string target = fileName;
    std::error_code ec;
    if (found == 1) {
        const fs::path real = fs::canonical(PathFromUtf8(fileName), ec);
        if (!ec)
            target = Utf8Path(real);
    }
    RemoveLeftTemporaries(target);
    bool made = false;
    int err = SaveThroughTemporary(target, text, found == 1 ? &st : nullptr, made);
    if (!err)
        return 0;
    if (!made && found == 1) {
        const int folderErr = err;
        err = SaveInPlace(target, text, st);
        if (!err)
            return 0;
        // Neither works: the folder is named, where a fix makes the safe save work again.
        if ((err == EACCES || err == EPERM) && (folderErr == EACCES || folderErr == EPERM))
            err = folderErr;
    }
    if (err == EACCES || err == EPERM)
        return Refuse(UIE_FILE_NOT_WRITTEN, made ? "the file could not be written"
                                                 : "no permission to write in the folder");
    return Refuse(UIE_FILE_NOT_WRITTEN, FileWriteErrorText(err));
}

int FileToArray(const char *fileName, uint32_t *values, int count) {
    if (!values || count < 1)
        return UIE_BAD_ARGUMENT;
    const int fd = OpenFileByName(fileName, FILE_READ);
    if (fd < 0)
        return fd;
    const std::string tooLarge =
        "the file is larger than " + std::to_string(MAX_ARRAY_FILE_BYTES / 1024) + " KiB";
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size > MAX_ARRAY_FILE_BYTES) {
        ::close(fd);
        return Refuse(UIE_FILE_CONTENT, tooLarge); // never read
    }
    // Collected apart and copied only when the file holds `count` numbers and nothing else.
    const std::string notNumbers = "it does not hold " + std::to_string(count) + " numbers";
    const std::string tooMuch = "it holds more than the " + std::to_string(count) + " numbers";
    std::vector<uint32_t> read(size_t(count), 0);
    int got = 0;
    bool inNumber = false;
    uint64_t number = 0;
    long total = 0;
    char buffer[4096];
    int result = 0;
    while (result == 0) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = Refuse(UIE_FILE_NOT_READ, OpenErrorText(errno, false, true));
            break;
        }
        if (n == 0)
            break;
        if ((total += long(n)) > MAX_ARRAY_FILE_BYTES) { // it grew since
            result = Refuse(UIE_FILE_CONTENT, tooLarge);
            break;
        }
        for (int i = 0; i < int(n); ++i) {
            const char ch = buffer[i];
            const bool digit = ch >= '0' && ch <= '9';
            const bool blank =
                ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
            // Anything but blanks after the numbers asked for refuses the file: its first numbers
            // are not plainly the set it holds (a file of another program, two sets in one).
            if (got == count && !blank) {
                result = Refuse(UIE_FILE_CONTENT, tooMuch);
                break;
            }
            if (digit) {
                number = inNumber ? number * 10 + uint64_t(ch - '0') : uint64_t(ch - '0');
                inNumber = true;
                if (number > UINT32_MAX) {
                    result = Refuse(UIE_FILE_CONTENT, notNumbers);
                    break;
                }
            } else if (blank) {
                if (inNumber)
                    read[size_t(got++)] = uint32_t(number);
                inNumber = false;
            } else {
                result = Refuse(UIE_FILE_CONTENT, notNumbers); // signs, words, points, junk
                break;
            }
        }
    }
    ::close(fd);
    if (result < 0)
        return result;
    if (inNumber)
        read[size_t(got++)] = uint32_t(number);
    if (got < count)
        return Refuse(UIE_FILE_CONTENT, notNumbers);
    std::copy(read.begin(), read.end(), values);
    return 0;
}
