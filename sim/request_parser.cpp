#include "sim/request_parser.h"

namespace sim {

void RequestParser::feed(const uint8_t *data, size_t n, double now, std::vector<Request> &out) {
    expire(now);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        lastByte_ = now;
        // Hold on only to bytes that can still be the start of 00 55.
        if ((fill_ == 0 && b != 0x00) || (fill_ == 1 && b != 0x55)) {
            if (fill_ == 1 && b == 0x00) {
                ++discarded_; // the held 00 goes, this 00 may start the sync word
                continue;
            }
            discarded_ += fill_ + 1;
            fill_ = 0;
            continue;
        }
        if (fill_ == 0)
            firstByte_ = now;
        buf_[fill_++] = b;
        if (fill_ == FRAME_BYTES) {
            out.push_back({buf_, firstByte_});
            fill_ = 0;
        }
    }
}

void RequestParser::expire(double now) {
    if (fill_ > 0 && now - lastByte_ > timeout_) {
        discarded_ += fill_;
        fill_ = 0;
    }
}

std::optional<double> RequestParser::deadline() const {
    if (fill_ == 0)
        return std::nullopt;
    return lastByte_ + timeout_;
}

void RequestParser::reset() {
    fill_ = 0;
}

} // namespace sim
