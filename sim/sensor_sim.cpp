// The simulator's line side: one thread that serves the pseudo-terminal, the request parser, fault
// injection and the pacing of reply bytes at line speed.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "sim/eeprom_file.h"
#include "sim/pseudo_terminal.h"
#include "sim/request_parser.h"
#include "sim/sensor_core.h"
#include "sim/sensor_sim.h"

namespace sim {

namespace {

// Indexed by the enum's value, so the names must stay in the order of Fault's enumerators;
// faultName and parseFault both rely on that pairing.
const char *const FAULT_NAMES[FAULT_KINDS] = {"none",        "no-reply",    "late-reply",
                                              "short-reply", "extra-bytes", "wrong-sync",
                                              "wrong-echo",  "garbage",     "hang-up"};

// Seconds, like every time in this file, which counts from the epoch set by start(); handed to the
// RequestParser below.
constexpr double INTER_BYTE_TIMEOUT = 0.1;
// ExtraBytes appends this many random bytes after the firmware's reply.
constexpr size_t SURPLUS_BYTES = 4;
// The largest size_t, so the min with cutAt in flushDue never limits a reply that has no cut.
constexpr size_t NO_CUT = size_t(-1);

// One fault and its probability; setFault clamps the rate to 0..1 and pickFault draws against it.
struct FaultSetting {
    Fault fault;
    double rate;
};

// Reply bytes waiting for the line; a hang-up is queued like a reply so it keeps its turn.
struct Pending {
    std::vector<uint8_t> bytes;
    double start; // when the first byte begins
    // Bytes of this entry already written; flushDue advances it and compares it with cutAt and the
    // byte count.
    size_t sent = 0;
    // A hang-up entry carries no bytes; when its start comes due, flushDue reports it and run()
    // closes the master side.
    bool hangUp = false;
    size_t cutAt = NO_CUT; // cutNextReply: the bytes sent before the reply waits for a request
};

} // namespace

const char *faultName(Fault f) {
    return FAULT_NAMES[int(f)];
}

std::optional<Fault> parseFault(std::string_view name) {
    for (int i = 0; i < FAULT_KINDS; ++i)
        if (name == FAULT_NAMES[i])
            return Fault(i);
    return std::nullopt;
}

struct SensorSim::Impl {
    Options opt;
    // Null when the profile name is unknown; the core is then built from the first profile, and
    // start() refuses to run.
    const Profile *profile;
    std::string error;

    mutable std::mutex mu; // everything below that the thread touches
    SensorCore core;
    std::map<int, FaultSetting> faults;
    std::optional<std::pair<int, size_t>> nextCut; // order code, bytes before the cut
    struct BitFlip {
        int order;
        size_t byte;
        uint8_t mask;
    };
    // Armed by flipBitOfNextReply and consumed by the first reply to its order code that is long
    // enough to contain the byte.
    std::optional<BitFlip> nextFlip;
    // Seeded with a value derived from opt.seed rather than opt.seed itself, which goes to the
    // core; with seed 1 this is 1 * 7919 + 17 = 7936.
    std::mt19937_64 rng;
    Stats stats;
    std::deque<Pending> out;
    // When the line is free of everything scheduled so far; schedule() never lets a new entry
    // start earlier, so replies and noise keep their queue order.
    double lineFreeAt = 0;
    double lastReplyEnd = -1; // when the last reply's last byte went out; -1: a request since
    RequestParser parser{INTER_BYTE_TIMEOUT};

    PseudoTerminal pty; // its wake-up: to stop, or for new bytes to send
    bool stopping = false;
    std::thread thread;
    // True from a successful start() until stop() or a hang-up.
    bool active = false;
    bool hung = false;
    // now() counts seconds from here; start() resets it, so each power cycle begins its times at
    // zero.
    std::chrono::steady_clock::time_point epoch;

    explicit Impl(Options o)
        : opt(std::move(o)), profile(findProfile(opt.profile)),
          core(profile ? *profile : profiles().front(), opt.seed, opt), rng(opt.seed * 7919 + 17) {
        core.setMotion(opt.motion);
        core.setBrightObject(opt.brightObject);
    }

    double now() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch).count();
    }

    // A per-code entry wins over the general one (-1); a per-code entry set to None suppresses the
    // general fault for that code rather than falling back to it. With rate 1 no random number is
    // drawn; with rate 0 the draw is always at least 0, so the fault never fires.
    Fault pickFault(int order) {
        auto it = faults.find(order);
        if (it == faults.end())
            it = faults.find(-1);
        if (it == faults.end() || it->second.fault == Fault::None)
            return Fault::None;
        if (it->second.rate < 1.0 &&
            std::uniform_real_distribution<double>(0, 1)(rng) >= it->second.rate)
            return Fault::None;
        return it->second.fault;
    }

    void randomBytes(uint8_t *p, size_t n) {
        // Only the low eight bits of each 64-bit draw are kept.
        for (size_t i = 0; i < n; ++i)
            p[i] = uint8_t(rng());
    }

    // On a paced line each entry occupies size / 1920 seconds: a 36-byte reply wanting to start at
    // 1.0 while the line is free at 0.5 starts at 1.0 and leaves the line free at 1.01875.
    // Unpaced, lineFreeAt only keeps entries from starting before earlier ones.
    void schedule(Pending p) {
        p.start = std::max(p.start, lineFreeAt);
        lineFreeAt = p.start + (opt.paced ? double(p.bytes.size()) / BYTES_PER_SECOND : 0.0);
        stats.pendingBytes += p.bytes.size();
        out.push_back(std::move(p));
    }

    // One complete request: count it, let the firmware answer, then spoil the answer if a fault
    // is set for this order code. Returns log lines for the caller to emit outside the lock.
    void handleRequest(const RequestParser::Request &request, double t,
                       std::vector<std::string> &log) {
        const Frame &req = request.frame;
        // Bytes 2 and 3 of the request carry its order code, big-endian; the data words follow
        // from byte 4.
        const int order = readU16be(&req[2]);
        ++stats.requests[order];
        stats.lastRequest.assign(req.begin(), req.end());
        if (opt.recordRequests) {
            LoggedRequest logged{order, {}, request.firstByte};
            for (int i = 0; i < WORDS; ++i)
                logged.words[size_t(i)] = readU16be(&req[size_t(4 + 2 * i)]);
            stats.requestLog.push_back(logged);
        }
        // A gap is recorded only when a reply finished since the previous request, because the
        // reset below makes each reply's end count once.
        if (opt.recordReplyGaps && lastReplyEnd >= 0)
            stats.replyGaps.push_back(request.firstByte - lastReplyEnd);
        lastReplyEnd = -1;
        if (opt.log)
            log.push_back("<- " + hexDump(req.data(), req.size()));

        // Unknown order codes are counted above but get no reply, and no fault or cut is applied
        // to them.
        std::optional<Reply> reply = core.handle(req.data(), t);
        if (!reply) {
            if (opt.log)
                log.push_back("   order " + std::to_string(order) + " unknown: no answer");
            return;
        }
        // profile is non-null here because start() refuses to run without one; a failed save is
        // logged but does not stop the reply.
        if (reply->eepromWritten && !opt.eepromFile.empty()) {
            std::string why;
            if (!saveEeprom(opt.eepromFile, core.eeprom(), profile->name, why))
                log.push_back("!! " + why);
        }

        // On a paced line the request itself took 36 byte times; the PC's side of the
        // pseudo-terminal delivers it at once, so its end is put where the line would have it.
        const double received =
            opt.paced ? std::max(t, request.firstByte + double(FRAME_BYTES) / BYTES_PER_SECOND) : t;
        // Example: paced, first byte at 2.0 and read at 2.001, the request counts as received at
        // 2.0 + 36 / 1920 = 2.01875, and the answer delay is added from there.
        double start = received + std::chrono::duration<double>(opt.answerDelay).count();
        std::vector<uint8_t> &bytes = reply->bytes;
        const Fault fault = pickFault(order);
        // Stays true only for faults that actually change something, so stats.faults and the log
        // skip None and the frame-only faults on a raw block.
        bool applied = true;
        switch (fault) {
        case Fault::None:
            applied = false;
            break;
        case Fault::NoReply:
            break;
        case Fault::LateReply:
            start += std::chrono::duration<double>(opt.lateReplyDelay).count();
            break;
        case Fault::ShortReply:
            // Truncates toward zero: a 36-byte frame keeps 25 bytes and a 72-byte block keeps 50.
            bytes.resize(bytes.size() * 7 / 10);
            break;
        case Fault::ExtraBytes:
            bytes.resize(bytes.size() + SURPLUS_BYTES);
            randomBytes(bytes.data() + bytes.size() - SURPLUS_BYTES, SURPLUS_BYTES);
            break;
        case Fault::WrongSync:
            // Raw blocks have no header, so the assignment turns the fault into a no-op for them.
            if (!(applied = reply->frame))
                break;
            putU16be(&bytes[0], REQUEST_SYNC);
            break;
        case Fault::WrongEcho:
            if (!(applied = reply->frame))
                break;
            // The echo is written as a 16-bit value, so order 0 is echoed as 0xFFFF.
            putU16be(&bytes[2], uint16_t(order - 1));
            break;
        case Fault::Garbage:
            randomBytes(bytes.data(), bytes.size());
            break;
        case Fault::HangUp:
            break;
        }
        if (applied) {
            ++stats.faults[size_t(fault)];
            if (opt.log)
                log.push_back(std::string("   fault: ") + faultName(fault));
        }
        // The core has already carried out the request and the fault is counted, but nothing is
        // queued and stats.replies does not grow.
        if (fault == Fault::NoReply)
            return;
        // Applied after the fault, so it can land on garbage or on a shortened reply; if the byte
        // lies beyond the reply, the flip stays armed for a later reply.
        if (nextFlip && nextFlip->order == order && nextFlip->byte < bytes.size()) {
            bytes[nextFlip->byte] ^= nextFlip->mask;
            nextFlip.reset();
            if (opt.log)
                log.push_back("   fault: one bit flipped");
        }
        // Hang-ups count as replies here even though they carry no bytes.
        ++stats.replies;
        if (opt.log && fault != Fault::HangUp)
            log.push_back("-> " + hexDump(bytes.data(), bytes.size()));
        Pending p;
        p.start = start;
        p.hangUp = fault == Fault::HangUp;
        if (nextCut && nextCut->first == order) {
            p.cutAt = std::min(nextCut->second, bytes.size());
            nextCut.reset();
        }
        // A hang-up leaves its bytes behind, so it adds nothing to pendingBytes.
        if (!p.hangUp)
            p.bytes = std::move(bytes);
        schedule(std::move(p));
    }

    // A request is coming in: a reply held at its cut goes on from now, at line pace, and the
    // replies behind it move back by the time it stood still.
    void releaseCut(double t) {
        // Acts only while the front reply stands exactly at its cut; a reply still sending toward
        // its cut is left alone.
        if (out.empty() || out.front().cutAt == NO_CUT || out.front().sent != out.front().cutAt)
            return;
        Pending &p = out.front();
        p.cutAt = NO_CUT;
        stats.replyHeld = false;
        // Backdates the start so that flushDue sees the held bytes as already due: paced, with 10
        // bytes sent and a request arriving at 5.0, the reply restarts as if begun at 5.0 - 10 /
        // 1920, and byte 11 is due at once.
        const double resumed = t - (opt.paced ? double(p.sent) / BYTES_PER_SECOND : 0.0);
        const double stood = std::max(0.0, resumed - p.start);
        p.start = resumed;
        for (size_t i = 1; i < out.size(); ++i)
            out[i].start += stood;
        lineFreeAt += stood;
    }

    // Writes what is due. Returns when to come back (or a negative value: wait for POLLOUT, or
    // nothing to do), and sets `hangUp` when a hang-up became due.
    double flushDue(double t, bool &blocked, bool &hangUp) {
        blocked = false;
        while (!out.empty()) {
            Pending &p = out.front();
            if (t < p.start)
                return p.start;
            if (p.hangUp) {
                hangUp = true;
                return -1;
            }
            size_t due = p.bytes.size();
            // Paced, only the bytes whose time has come go out: started at 1.0 and checked at
            // 1.01, 19.2 byte times have passed, so 19 bytes are due.
            if (opt.paced)
                due = std::min(due, size_t((t - p.start) * BYTES_PER_SECOND));
            due = std::min(due, p.cutAt);
            if (due > p.sent) {
                const long n = pty.write(p.bytes.data() + p.sent, due - p.sent);
                if (n > 0) {
                    p.sent += size_t(n);
                    stats.bytesSent += uint64_t(n);
                    stats.pendingBytes -= size_t(n);
                }
                // On any other error nothing is counted and blocked stays false, so run() waits
                // only for the next deadline and retries then.
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return -1; // nobody can read; the bytes stay pending
                // A partial write means the pseudo-terminal is full; blocked makes run() wait for
                // the line to become writable.
                if (p.sent < due) {
                    blocked = true;
                    return -1;
                }
            }
            // A cut at or beyond the reply's length holds even the complete reply here until a
            // request comes in.
            if (p.sent == p.cutAt) {
                stats.replyHeld = true;
                return -1; // until a request comes in
            }
            if (p.sent < p.bytes.size())
                return p.start + double(p.sent + 1) / BYTES_PER_SECOND;
            // Set for any entry that finishes, injected noise included.
            lastReplyEnd = t;
            out.pop_front();
        }
        return -1;
    }

    // Each pass flushes and computes the next deadline under the lock, waits without it, then
    // reads and parses under the lock again; log lines are passed to opt.log only after the lock
    // is released.
    void run() {
        std::vector<RequestParser::Request> requests;
        std::vector<std::string> log;
        uint8_t buf[512];
        for (;;) {
            bool blocked = false, hangUp = false;
            double wakeAt;
            {
                std::lock_guard lock(mu);
                const double t = now();
                parser.expire(t);
                stats.bytesDiscarded = parser.discarded();
                wakeAt = flushDue(t, blocked, hangUp);
                if (auto d = parser.deadline())
                    wakeAt = wakeAt < 0 ? *d : std::min(wakeAt, *d);
                if (hangUp) {
                    // The thread ends itself after a hang-up; start() joins it before powering on
                    // again.
                    pty.hangUp();
                    hung = true;
                    active = false;
                    out.clear();
                    stats.pendingBytes = 0;
                }
            }
            if (hangUp) {
                if (opt.log)
                    opt.log("   hung up: " + pty.path() + " closed");
                return;
            }

            const PseudoTerminal::Events events =
                pty.wait(blocked, wakeAt < 0 ? std::nullopt : std::optional(wakeAt - now()));
            if (events.failed)
                return;
            // A wake comes from stop() or from injectNoise; only stopping ends the loop, otherwise
            // the next pass flushes the new bytes.
            if (events.woken) {
                std::lock_guard lock(mu);
                if (stopping)
                    return;
            }
            if (!events.readable)
                continue;

            {
                std::lock_guard lock(mu);
                // Reads until nothing is left, stamping each chunk with its own time.
                for (;;) {
                    const long n = pty.read(buf, sizeof buf);
                    if (n <= 0)
                        break;
                    const double t = now();
                    // Any incoming byte releases a held reply before parsing, even one that never
                    // completes a request.
                    releaseCut(t);
                    requests.clear();
                    parser.feed(buf, size_t(n), t, requests);
                    for (const RequestParser::Request &req : requests)
                        handleRequest(req, t, log);
                }
                stats.bytesDiscarded = parser.discarded();
            }
            if (opt.log)
                for (const std::string &line : log)
                    opt.log(line);
            log.clear();
        }
    }
};

SensorSim::SensorSim(Options options) : d(std::make_unique<Impl>(std::move(options))) {}

SensorSim::~SensorSim() {
    stop();
}

// Safe to call again after stop() or a hang-up: the old thread is joined and all line state is
// reset, but the in-memory EEPROM survives.
bool SensorSim::start() {
    if (running())
        return true;
    if (d->thread.joinable())
        d->thread.join(); // after a hang-up
    if (!d->profile) {
        d->error = "unknown profile '" + d->opt.profile + "'";
        return false;
    }
    std::lock_guard lock(d->mu);
    d->error.clear();
    Words eeprom = d->core.eeprom(); // without a file the EEPROM survives in memory
    if (!d->opt.eepromFile.empty()) {
        std::string why;
        // A load that fails with a reason refuses to start; one that fails without a reason starts
        // from the factory parameters.
        if (auto stored = loadEeprom(d->opt.eepromFile, why))
            eeprom = *stored;
        else if (!why.empty()) {
            d->error = why;
            return false;
        } else {
            eeprom = d->core.factory();
        }
    }
    // Powers on before the pseudo-terminal opens, so a failed open leaves the core already loaded
    // with the new EEPROM.
    d->core.powerOn(eeprom);
    if (!d->pty.open(d->error))
        return false;
    d->epoch = std::chrono::steady_clock::now();
    d->lineFreeAt = 0;
    d->lastReplyEnd = -1;
    d->out.clear();
    d->stats.pendingBytes = 0;
    d->parser.reset();
    d->hung = false;
    d->stopping = false;
    d->active = true;
    // The thread uses d through this; the destructor's stop() joins it before d is destroyed.
    d->thread = std::thread([this] { d->run(); });
    return true;
}

// stopping is set under the lock and the wake is sent after it is released, so run() sees the flag
// when it takes the lock on waking.
void SensorSim::stop() {
    if (d->thread.joinable()) {
        {
            std::lock_guard lock(d->mu);
            d->stopping = true;
        }
        d->pty.wake();
        d->thread.join();
    }
    std::lock_guard lock(d->mu);
    d->pty.close();
    d->active = false;
    d->out.clear();
    d->stats.pendingBytes = 0;
}

bool SensorSim::running() const {
    std::lock_guard lock(d->mu);
    return d->active;
}

bool SensorSim::hungUp() const {
    std::lock_guard lock(d->mu);
    return d->hung;
}

// Returned by reference without the lock; the path changes only in start() and stop().
const std::string &SensorSim::devicePath() const {
    return d->pty.path();
}
const std::string &SensorSim::lastError() const {
    return d->error;
}
const Profile &SensorSim::profile() const {
    return d->profile ? *d->profile : profiles().front();
}

void SensorSim::setFault(Fault fault, int orderCode, double rate) {
    std::lock_guard lock(d->mu);
    // Every negative code maps to the general entry -1, and a new setting replaces the old one for
    // that key.
    d->faults[orderCode < 0 ? -1 : orderCode] = {fault, std::clamp(rate, 0.0, 1.0)};
}

void SensorSim::clearFaults() {
    std::lock_guard lock(d->mu);
    d->faults.clear();
}

void SensorSim::setLateReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(d->mu);
    d->opt.lateReplyDelay = delay;
}

void SensorSim::setAnswerDelay(std::chrono::microseconds delay) {
    std::lock_guard lock(d->mu);
    d->opt.answerDelay = delay;
}

void SensorSim::cutNextReply(int orderCode, size_t bytes) {
    std::lock_guard lock(d->mu);
    d->nextCut = std::make_pair(orderCode, bytes);
}

void SensorSim::flipBitOfNextReply(int orderCode, size_t byte, int bit) {
    std::lock_guard lock(d->mu);
    // Only the low three bits of the bit number count: bit 9 gives the mask 0x02.
    d->nextFlip = Impl::BitFlip{orderCode, byte, uint8_t(1u << (bit & 7))};
}

void SensorSim::injectNoise(size_t bytes) {
    {
        std::lock_guard lock(d->mu);
        Pending p;
        p.bytes.resize(bytes);
        d->randomBytes(p.bytes.data(), bytes);
        // The start asked for is now, but schedule() pushes it behind whatever is already queued.
        p.start = d->now();
        d->schedule(std::move(p));
    }
    d->pty.wake();
}

void SensorSim::setStoredWordFault(int word) {
    std::lock_guard lock(d->mu);
    d->core.setStoredWordFault(word);
}

void SensorSim::holdObject(double centre, double width) {
    std::lock_guard lock(d->mu);
    d->core.holdObject({centre, width});
}

void SensorSim::releaseObject() {
    std::lock_guard lock(d->mu);
    d->core.releaseObject();
}

Words SensorSim::ram() const {
    std::lock_guard lock(d->mu);
    return d->core.ram();
}

Words SensorSim::eeprom() const {
    std::lock_guard lock(d->mu);
    return d->core.eeprom();
}

bool SensorSim::calibrationActive() const {
    std::lock_guard lock(d->mu);
    return d->core.calibrationActive();
}

// Returns a copy, consistent as of one moment.
Stats SensorSim::stats() const {
    std::lock_guard lock(d->mu);
    return d->stats;
}

uint64_t SensorSim::requestCount(int orderCode) const {
    std::lock_guard lock(d->mu);
    auto it = d->stats.requests.find(orderCode);
    return it == d->stats.requests.end() ? 0 : it->second;
}

} // namespace sim
