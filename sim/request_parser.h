#pragma once
// Cuts the byte stream from the PC into 36-byte requests. A request starts with the sync word
// 00 55: bytes before it are skipped, so the parser finds its feet again after garbage. A partial
// request that sees no byte for the inter-byte timeout is dropped.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/frame.h"

namespace sim {

class RequestParser {
public:
    explicit RequestParser(double interByteTimeout = 0.1) : timeout_(interByteTimeout) {}

    struct Request {
        Frame frame;
        double firstByte; // when its first byte came, seconds
    };
    // `now` in seconds; complete requests are appended to `out`.
    void feed(const uint8_t *data, size_t n, double now, std::vector<Request> &out);
    // Drops a partial request whose last byte is older than the timeout.
    void expire(double now);
    // When a partial request will be dropped, if one is waiting.
    std::optional<double> deadline() const;
    uint64_t discarded() const { return discarded_; }
    void reset();

private:
    double timeout_;
    Frame buf_{};
    size_t fill_ = 0;
    double firstByte_ = 0;
    double lastByte_ = 0;
    uint64_t discarded_ = 0;
};

} // namespace sim
