#pragma once
// A stand-in for the run-time's serial port and status line, for fuzzing the link code without a
// toolkit: the reply to the next request is whatever the fuzzer gives, delivered in chunks, on a
// clock that only moves when a wait asks it to.

#include <cstdint>
#include <cstdlib>
#include <vector>

struct LinkState;

namespace fake {

// A broken expectation is a finding: abort, so libFuzzer saves the input.
inline void Check(bool ok) {
    if (!ok)
        std::abort();
}

// Bytes the sensor sends after the next write, each chunk at one event-processing pass.
void SetReply(std::vector<std::vector<uint8_t>> chunks);
// Everything back to an idle, empty line, with a fresh sensor's `link` on it; the clock keeps
// running forward. The link's status texts are caught as CatchStatusTexts does.
void Reset(LinkState &link);
// The status texts of `link` are shown here, on a status line that takes valid UTF-8 only
// (checked).
void CatchStatusTexts(LinkState &link);
// Bytes waiting in the input queue now.
size_t Queued();
// Splits `data` into chunks: a length byte, then up to that many bytes, until the data ends.
std::vector<std::vector<uint8_t>> Chunks(const uint8_t *data, size_t size);

} // namespace fake
