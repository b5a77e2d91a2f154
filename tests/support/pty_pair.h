#pragma once
// A pseudo-terminal pair for tests: the program opens the slave device as its serial port, the
// test plays the sensor on the master side. Closing the master is how a test unplugs the device.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

class PtyPair {
public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        slavePath_ = ptsname(master_);
        // Raw mode on the slave side so bytes pass unchanged; keep one slave descriptor open so
        // the master does not see a hang-up between the program's open and close.
        holder_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        tcgetattr(holder_, &t);
        cfmakeraw(&t);
        tcsetattr(holder_, TCSANOW, &t);
    }
    ~PtyPair() {
        closeMaster();
        if (holder_ >= 0)
            close(holder_);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    const std::string &slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    void write(const std::vector<uint8_t> &bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += size_t(n);
            else if (n < 0 && errno != EAGAIN)
                throw std::runtime_error("write to pseudo-terminal failed");
        }
    }

    // Reads what the program wrote, until `count` bytes came or `timeoutMs` passed.
    std::vector<uint8_t> read(size_t count, int timeoutMs = 2000) const {
        std::vector<uint8_t> out;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0)
                break;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0)
                continue;
            uint8_t buf[1024];
            ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    void closeMaster() {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int holder_ = -1;
    std::string slavePath_;
};
