#pragma once
// Tests of what an ordinary user may not do (write into a read-only folder, open a device without
// permission) also run where the suite runs as root, as CI does: root runs the test again in a
// child process that has become the user "nobody", and the child's result is the test's.

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The exit code of a child that could not become the user or start the test: nothing was tested.
constexpr int UNPRIVILEGED_NOT_STARTED = 125;

// Serial lock files that root's processes left when they were killed stay root's: the child
// could not take them over, and a device of its own that happens to get such a name would be
// refused. Root removes those whose process has ended first, as any root opener would.
inline void RemoveStaleRootLocks() {
    std::error_code ec;
    for (const char *folder : {"/var/lock", "/run/lock"}) {
        for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().filename().string().rfind("LCK..", 0) != 0 ||
                !entry.is_regular_file(ec))
                continue;
            std::ifstream in(entry.path());
            long pid = 0;
            if (in >> pid && pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove(entry.path(), ec);
        }
    }
}

// Call first in such a test: true when the test's body is to run in this process (it is not
// root's); false when a child ran it as "nobody" (its failures are reported as this test's) or
// when the machine has no such user (the test is then skipped, saying why).
inline bool RunsAsOrdinaryUser() {
    if (geteuid() != 0)
        return true;
    const passwd *user = getpwnam("nobody");
    if (!user || user->pw_uid == 0) {
        [] { GTEST_SKIP() << "running as root and there is no user 'nobody' to drop to"; }();
        return false;
    }
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char self[PATH_MAX] = {};
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) {
        ADD_FAILURE() << "cannot find the test program: " << std::strerror(errno);
        return false;
    }
    // A home of its own (mode 0700): the toolkit and fontconfig keep caches and sockets there.
    char home[] = "/tmp/pdux-nobody-XXXXXX";
    if (!mkdtemp(home) || chown(home, uid, gid) != 0) {
        ADD_FAILURE() << "cannot make a home folder for nobody: " << std::strerror(errno);
        return false;
    }
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
            env.emplace_back(*e);
    env.push_back(std::string("HOME=") + home);
    env.push_back(std::string("XDG_RUNTIME_DIR=") + home);
    std::vector<char *> envp, argv{self, const_cast<char *>(filter.c_str()), nullptr};
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    RemoveStaleRootLocks();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || chdir(home) != 0)
            _exit(UNPRIVILEGED_NOT_STARTED);
        execve(self, argv.data(), envp.data());
        _exit(UNPRIVILEGED_NOT_STARTED);
    }
    int status = 0;
    const bool waited = pid > 0 && waitpid(pid, &status, 0) == pid;
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (!waited) {
        ADD_FAILURE() << "cannot start the test as nobody: " << std::strerror(errno);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == UNPRIVILEGED_NOT_STARTED) {
        ADD_FAILURE() << "the test could not run as nobody (" << self
                      << " must be reachable by every user)";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the test failed as user nobody (its output is above)";
    }
    return false;
}
