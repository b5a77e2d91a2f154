#pragma once
// What the broker sends reaches the MQTT library only through here. Right after the library has
// begun connecting, its socket is swapped for one end of a socket pair (the library keeps its
// descriptor number), and the connection to the broker is ours. What the library writes goes on
// as it comes. What the broker sends is read packet by packet, and through TLS record by record,
// each record decrypted by the library's own TLS session before the library reads it:
// - a packet longer than any a broker sends a client that subscribes to nothing ends the
//   connection before the library would allocate room for it (the library itself takes up to
//   256 MB, as its packet header announces);
// - the packets are handed on at a bounded pace, so a broker that floods the client costs a few
//   wake-ups a second instead of a core.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct mosquitto;
struct pollfd;

// The longest packet taken from the broker (its remaining length, in bytes). What a client that
// only publishes receives holds a few bytes: the acknowledgements of a connection, of a publication
// and of a ping.
constexpr uint32_t MAX_INCOMING_PACKET = 4096;

// Reads the fixed headers of the MQTT packets in a byte stream: where each packet ends.
class PacketStream {
public:
    // Takes up to `size` bytes and stops right after the first packet that ends among them.
    // Returns the bytes taken, with `ended` set when a packet ended there; -1 for a packet that is
    // malformed or longer than MAX_INCOMING_PACKET, with `why` set.
    long Take(const uint8_t *data, size_t size, bool &ended, std::string &why);

private:
    uint32_t body = 0;       // bytes of the current packet's body still to come
    int headerBytes = 0;     // bytes of the next packet's fixed header seen so far
    uint32_t length = 0;     // its remaining length as far as read
    uint32_t multiplier = 1; // of its next length byte
};

class BrokerRelay {
public:
    // Descriptors that Prepare adds at most.
    static constexpr int FDS = 2;

    BrokerRelay() = default;
    ~BrokerRelay();
    BrokerRelay(const BrokerRelay &) = delete;
    BrokerRelay &operator=(const BrokerRelay &) = delete;

    // Takes the connection over from `client`, which has just begun connecting to `where`
    // ("host:port"). False, with errno set, when it cannot.
    bool Attach(mosquitto *client, bool tls, const std::string &where);
    // Closes the connection and our end of the pair (the library closes its own).
    void Close();
    bool Attached() const { return brokerFd >= 0; }

    // Fills `fds` (FDS entries at most) with what to wait for and returns how many it filled;
    // shortens `timeoutMs` to the moment the pace lets the next packets through.
    int Prepare(pollfd *fds, int &timeoutMs);
    // Moves what `fds` (as Prepare filled them, after poll) are ready for, hands the library what
    // it may read and lets it read. The library's result (MOSQ_ERR_*); `fault` is set when the
    // broker broke the rules or could not be reached, and the connection must end.
    int Move(const pollfd *fds, std::string &fault);
    // Whether what the library wrote may still be on its way to the broker: once the library has
    // closed its end (after its disconnection), until all of it went.
    bool Sending() const;

private:
    using Clock = std::chrono::steady_clock;

    bool LibraryIdle() const;
    int LetLibraryRead();
    bool WriteReady();
    bool RecordWaiting() const;
    // One turn's worth of what came, handed on; `handed` counts its packets.
    int HandOnPackets(std::string &fault, int &handed);
    int HandOnRecords(std::string &fault, int &handed);

    mosquitto *client = nullptr;
    bool tls = false;
    std::string where;
    int pairFd = -1;   // our end of the pair; the library has the other under its own number
    int brokerFd = -1; // the connection to the broker
    bool connecting = true;
    bool brokerEnded = false;   // the broker closed (or broke) the connection
    bool halfClosed = false;    // the library was told so, after everything before it
    bool libraryClosed = false; // the library closed its end of the pair
    bool backlog = false; // the last turn left something to hand on or for the library to read

    std::vector<uint8_t> out; // written by the library, not yet taken by the broker
    std::vector<uint8_t> in;  // from the broker: `ready` bytes checked for the library, then more
    size_t ready = 0;
    size_t checked = 0; // bytes of `in` the packet stream has taken (plain connections)
    PacketStream packets;
    Clock::time_point nextTurn{};
};
