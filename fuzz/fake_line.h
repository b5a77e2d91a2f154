#pragma once
// A stand-in for the run-time's serial port and status line, for fuzzing the link code without a
// toolkit: the reply to the next request is whatever the fuzzer gives, delivered in chunks, on a
// clock that only moves when a wait asks it to.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fake {

// A broken expectation is a finding: abort, so libFuzzer saves the input.
inline void Check(bool ok) {
    if (!ok)
        std::abort();
}

// Bytes the sensor sends after the next write, each chunk at one event-processing pass.
void SetReply(std::vector<std::vector<uint8_t>> chunks);
// Everything back to an idle, empty line; the clock keeps running forward.
void Reset();
// Bytes waiting in the input queue now.
size_t Queued();
// The last text shown on the status line (every text shown must be valid UTF-8: checked here).
const std::string &LastShownText();
// Splits `data` into chunks: a length byte, then up to that many bytes, until the data ends.
std::vector<std::vector<uint8_t>> Chunks(const uint8_t *data, size_t size);

} // namespace fake
