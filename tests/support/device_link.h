#pragma once
// A device path of the test's own: a symbolic link to a pseudo-terminal, as /dev/serial/by-id
// names a USB adapter whatever tty it gets. Pointing it at a new pseudo-terminal is the adapter
// plugged in again; removing it (or stopping what it points at) is the adapter pulled out.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

class DeviceLink {
public:
    explicit DeviceLink(const std::string &name)
        : path_(::testing::TempDir() + "pdux-link-" + std::to_string(getpid()) + "-" + name) {
        ::unlink(path_.c_str());
    }
    ~DeviceLink() { ::unlink(path_.c_str()); }
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    const std::string &path() const { return path_; }

    // Made beside it and renamed over it: the path never leads nowhere in between.
    void pointAt(const std::string &device) const {
        const std::string temp = path_ + ".new";
        ::unlink(temp.c_str());
        ASSERT_EQ(::symlink(device.c_str(), temp.c_str()), 0) << temp;
        ASSERT_EQ(std::rename(temp.c_str(), path_.c_str()), 0) << path_;
    }
    void remove() const { ::unlink(path_.c_str()); }

private:
    std::string path_;
};
