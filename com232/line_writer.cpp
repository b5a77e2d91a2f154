#include "com232/line_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os.h"
#include "platform/runtime.h"

namespace {

// The size of a regular file open as `fd`; 0 for a pipe, a terminal or a device.
long long RegularFileBytes(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? (long long)st.st_size : 0;
}

} // namespace

LineWriter::LineWriter(size_t longestLine) : longestLine_(longestLine) {}

LineWriter::~LineWriter() {
    Close();
}

bool LineWriter::Open(const char *path, int access, std::string &why) {
    Close();
    const int fd = OpenFileByName(path, access);
    if (fd < 0) {
        why = FileLastErrorText();
        return false;
    }
    Start(fd, true, false);
    return true;
}

void LineWriter::OpenStandardOutput() {
    Close();
    std::fflush(stdout); // what was printed before comes first
    Start(STDOUT_FILENO, false, true);
}

void LineWriter::Start(int fd, bool ownsFile, bool everyLine) {
    fd_ = fd;
    ownsFile_ = ownsFile;
    everyLine_ = everyLine;
    readerGone_ = false;
    // A cut after a failed write must never reach into what the file held before.
    fileBytes_ = RegularFileBytes(fd);
    lastWrite_ = Timer();
    used_ = 0;
}

void LineWriter::Put(const char *text) {
    const size_t n = std::strlen(text);
    std::memcpy(buffer_ + used_, text, n);
    used_ += n;
}

int LineWriter::WriteIfDue(double now) {
    if (!everyLine_ && BUFFER_BYTES - used_ >= longestLine_ && now - lastWrite_ < WRITE_INTERVAL)
        return 0;
    lastWrite_ = now;
    return Write();
}

int LineWriter::Write() {
    if (fd_ < 0)
        return 0;
    const int err = WriteWholeLines(fd_, buffer_, used_, fileBytes_);
    if (err == 0) {
        fileBytes_ += (long long)used_;
        used_ = 0;
        return 0;
    }
    readerGone_ = !ownsFile_ && err == EPIPE;
    if (ownsFile_)
        (void)SyncFile(fd_); // the whole lines it keeps
    Shut();
    return err;
}

int LineWriter::Close() {
    if (fd_ < 0)
        return 0;
    if (const int err = Write())
        return err;
    int err = 0;
    // A file system that cannot sync (EINVAL) has nothing more to write.
    if (ownsFile_ && SyncFile(fd_) != 0 && errno != EINVAL)
        err = errno;
    Shut();
    return err;
}

void LineWriter::Shut() {
    if (ownsFile_)
        close(fd_);
    fd_ = -1;
    ownsFile_ = false;
    used_ = 0;
}
