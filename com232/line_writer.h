#pragma once
// Lines of text written to a file or to standard output through a fixed buffer, for a stream of
// measurement lines: Record's CSV file in the window, and pdux-ka-cli measure's lines (-o FILE or
// standard output). Nothing is allocated per line: a line is formatted straight into the buffer.
//
//     LineWriter out(RECORD_LINE_MAX);
//     out.Open(path, FILE_APPEND, why);            // or out.OpenStandardOutput()
//     if (out.FileBytes() == 0)
//         out.Put(RECORD_HEADER);
//     for each frame:
//         out.Took(AppendRecordLine(out.Room(), ...));
//         if (int err = out.WriteIfDue(Timer())) ... // the writer has closed: say why, stop
//     out.Close();                                   // write, sync, close: 0 or why not
//
// A file is written at least once a second and whenever the buffer has no room for another
// line; standard output takes every line as it comes, so that a pipe sees them at once. A write
// that fails keeps every whole line: the file is cut back to its last whole line (a torn line
// would read as a bad row), closed, and the lines still waiting are dropped. A reader of
// standard output that went away (a pipe into head) is told apart from a failure.
// No Qt: files are opened through the run-time's OpenFileByName (regular files only).

#include <cstddef>
#include <string>

class LineWriter {
public:
    static constexpr size_t BUFFER_BYTES = 64 * 1024;
    static constexpr double WRITE_INTERVAL = 1.0; // seconds between the writes of a file

    // `longestLine`: the most bytes one line takes in the buffer (with its line end and any
    // terminator its formatter writes).
    explicit LineWriter(size_t longestLine);
    // Closed at the end as by Close: what waits still reaches the file.
    ~LineWriter();
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;

    // Opens the regular file `path` with `access` (FILE_WRITE or FILE_APPEND), closing what was
    // open. False with `why` (for people) when it cannot.
    bool Open(const char *path, int access, std::string &why);
    // Standard output, after what the program printed to it so far.
    void OpenStandardOutput();
    bool IsOpen() const { return fd_ >= 0; }
    // Bytes of whole lines in the file: those it held when opened (appended to, or standard
    // output redirected to a file) and those written since. 0 right after opening: a new file.
    long long FileBytes() const { return fileBytes_; }

    // Where the next line goes: room for `longestLine` bytes.
    char *Room() { return buffer_ + used_; }
    // The line ends at `end` (no terminator kept).
    void Took(char *end) { used_ = size_t(end - buffer_); }
    // `text` (whole lines) added as it is: a header.
    void Put(const char *text);

    // Writes what waits when it is due: on standard output always, into a file when the buffer
    // has no room for another line or WRITE_INTERVAL has passed since its last write (Timer()
    // value `now`). 0, or the error (errno) that closed the writer.
    int WriteIfDue(double now);
    // Writes what waits now: 0, or the error (errno) that closed the writer.
    int Write();
    // Writes what waits, syncs a file to disk and closes it. 0, or the error (errno) of the write
    // or of the sync. Closing a closed writer does nothing and returns 0.
    int Close();

    // The last write failed because standard output's reader went away.
    bool ReaderGone() const { return readerGone_; }

private:
    void Start(int fd, bool ownsFile, bool everyLine);
    void Shut(); // closes without writing

    const size_t longestLine_;
    int fd_ = -1;
    bool ownsFile_ = false;  // a file we opened (standard output stays open)
    bool everyLine_ = false; // standard output: every line written as it comes
    bool readerGone_ = false;
    long long fileBytes_ = 0;
    double lastWrite_ = 0;
    size_t used_ = 0; // bytes waiting in the buffer
    char buffer_[BUFFER_BYTES];
};
