#pragma once
// File helpers of the tests: a text file's lines, and a file size limit that stands in for a disk
// that gives out.

#include <csignal>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

inline std::vector<std::string> Lines(const std::string &file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// While it lives, a write of this process past `bytes` into any file fails with EFBIG (SIGXFSZ,
// which would end the process, is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &savedAction_);
        getrlimit(RLIMIT_FSIZE, &savedLimit_);
        rlimit limit = savedLimit_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &savedLimit_);
        sigaction(SIGXFSZ, &savedAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct sigaction savedAction_ {};
    rlimit savedLimit_{};
};
