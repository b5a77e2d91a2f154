#pragma once
// A program of the build started as a child process, its standard output and standard error
// going into two pipes that the test reads.

#include <fcntl.h>

#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

struct ChildProgram {
    pid_t pid = -1;
    int out = -1, err = -1; // read ends of the pipes
};

// Starts `program` with `args`; with `qtPlatform`, the child's QT_QPA_PLATFORM is set to it. With
// `standardOutput` the child's standard output is that file (say /dev/full) instead of the pipe,
// whose read end then only sees its end.
inline ChildProgram StartChildProgram(const char *program, const std::vector<std::string> &args,
                                      const char *qtPlatform = nullptr,
                                      const char *standardOutput = nullptr) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = standardOutput ? open(standardOutput, O_WRONLY) : outPipe[1];
        if (out < 0)
            _exit(127);
        dup2(out, 1);
        dup2(errPipe[1], 2);
        if (out != outPipe[1])
            close(out);
        close(outPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        if (qtPlatform)
            setenv("QT_QPA_PLATFORM", qtPlatform, 1);
        std::vector<char *> argv{const_cast<char *>(program)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    return {pid, outPipe[0], errPipe[0]};
}
