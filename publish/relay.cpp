// The relay between the MQTT library and the broker: see relay.h.
#include "publish/relay.h"

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t TLS_HEADER = 5;
constexpr size_t MAX_TLS_RECORD = 16384 + 2048; // the longest record body TLS allows
constexpr size_t MAX_TLS_PLAINTEXT = 16384;
// Room for a whole TLS record; on a plain connection, for many short packets or one long one.
constexpr size_t IN_LIMIT = TLS_HEADER + MAX_TLS_RECORD;
constexpr size_t OUT_LIMIT = 64 * 1024;
// The pace of what the broker sends: a turn hands on PACKETS_PER_TURN packets at most (through
// TLS one record, whose packets count alike), and the next turn comes TURN later. A client that
// only publishes receives a few packets a minute.
constexpr auto TURN = std::chrono::milliseconds(10);
constexpr int PACKETS_PER_TURN = 16;
// The records of the TLS handshake go on without waiting, one at a time.
constexpr int RECORDS_PER_TURN = 16;
constexpr int LIBRARY_READS_PER_TURN = 16;

bool Busy(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

} // namespace

long PacketStream::Take(const uint8_t *data, size_t size, bool &ended, std::string &why) {
    ended = false;
    size_t at = 0;
    while (at < size) {
        if (body > 0) {
            const size_t n = std::min<size_t>(body, size - at);
            body -= uint32_t(n);
            at += n;
            if (body == 0) {
                ended = true;
                return long(at);
            }
            continue;
        }
        const uint8_t byte = data[at++];
        if (headerBytes++ == 0)
            continue; // the packet's type
        length += (byte & 0x7Fu) * multiplier;
        multiplier *= 128;
        if (byte & 0x80) {
            if (headerBytes == 5) { // a length takes four bytes at most
                why = "a malformed packet";
                return -1;
            }
            continue;
        }
        if (length > MAX_INCOMING_PACKET) {
            why = "a packet of " + std::to_string(length) + " bytes (a client that only " +
                  "publishes takes " + std::to_string(MAX_INCOMING_PACKET) + " at most)";
            return -1;
        }
        body = length;
        headerBytes = 0;
        length = 0;
        multiplier = 1;
        if (body == 0) {
            ended = true;
            return long(at);
        }
    }
    return long(at);
}

BrokerRelay::~BrokerRelay() {
    Close();
}

bool BrokerRelay::Attach(mosquitto *library, bool useTls, const std::string &address) {
    Close();
    const int libraryFd = mosquitto_socket(library);
    if (libraryFd < 0) {
        errno = ENOTCONN;
        return false;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    // Ours: the broker's connection under a new number, the library's number given to the pair.
    brokerFd = ::fcntl(libraryFd, F_DUPFD_CLOEXEC, 0);
    if (brokerFd < 0 || ::dup3(pair[0], libraryFd, O_CLOEXEC) < 0) {
        const int err = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        if (brokerFd >= 0)
            ::close(brokerFd);
        brokerFd = -1;
        errno = err;
        return false;
    }
    ::close(pair[0]);
    pairFd = pair[1];
    client = library;
    tls = useTls;
    where = address;
    connecting = true;
    brokerEnded = halfClosed = backlog = libraryClosed = false;
    out.clear();
    in.clear();
    ready = checked = 0;
    packets = {};
    nextTurn = {};
    return true;
}

void BrokerRelay::Close() {
    for (int *fd : {&pairFd, &brokerFd})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    client = nullptr;
}

int BrokerRelay::Prepare(pollfd *fds, int &timeoutMs) {
    if (!Attached())
        return 0;
    // A descriptor with nothing to wait for is left out: its hang-up would wake the poll at once.
    fds[0] = {!libraryClosed && out.size() < OUT_LIMIT ? pairFd : -1, POLLIN, 0};
    short brokerEvents = 0;
    if (connecting || (!out.empty() && !brokerEnded))
        brokerEvents |= POLLOUT;
    const Clock::time_point now = Clock::now();
    const bool due = now >= nextTurn;
    const bool canRead = !connecting && !brokerEnded && in.size() < IN_LIMIT;
    if (canRead && due)
        brokerEvents |= POLLIN;
    if ((canRead && !due) || backlog) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextTurn - now).count();
        timeoutMs = std::min(timeoutMs, int(std::max<decltype(wait)>(wait, 0)));
    }
    fds[1] = {brokerEvents ? brokerFd : -1, brokerEvents, 0};
    return FDS;
}

bool BrokerRelay::Sending() const {
    return Attached() && !brokerEnded && (!out.empty() || !libraryClosed);
}

bool BrokerRelay::LibraryIdle() const {
    const int fd = mosquitto_socket(client);
    if (fd < 0)
        return true;
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0)
        return false;
    if (tls)
        if (const SSL *ssl = static_cast<const SSL *>(mosquitto_ssl_get(client)))
            return SSL_pending(ssl) == 0;
    return true;
}

int BrokerRelay::LetLibraryRead() {
    int rc = MOSQ_ERR_SUCCESS;
    for (int n = 0; n < LIBRARY_READS_PER_TURN && rc == MOSQ_ERR_SUCCESS && !LibraryIdle(); ++n)
        rc = mosquitto_loop_read(client, 1);
    return rc;
}

// Writes the checked bytes to the library's end of the pair. True when all of them went.
bool BrokerRelay::WriteReady() {
    while (ready > 0) {
        const ssize_t n = ::write(pairFd, in.data(), ready);
        if (n <= 0)
            return false; // the pair is full: the library reads first
        in.erase(in.begin(), in.begin() + n);
        ready -= size_t(n);
        checked -= size_t(n);
    }
    return true;
}

// Plain connection: the whole packets among what came, as many as a turn takes.
int BrokerRelay::HandOnPackets(std::string &fault, int &handed) {
    while (handed < PACKETS_PER_TURN && checked < in.size()) {
        bool ended = false;
        std::string why;
        const long took = packets.Take(in.data() + checked, in.size() - checked, ended, why);
        if (took < 0) {
            fault = "the broker at " + where + " sent " + why;
            return MOSQ_ERR_PROTOCOL;
        }
        checked += size_t(took);
        if (!ended)
            break;
        ready = checked;
        ++handed;
    }
    const bool all = WriteReady();
    const int rc = LetLibraryRead();
    // More is there to hand on than this turn took, or the library has not read it all yet.
    backlog = !all || !LibraryIdle() || (handed == PACKETS_PER_TURN && checked < in.size());
    return rc;
}

// A whole TLS record is there to hand on.
bool BrokerRelay::RecordWaiting() const {
    return in.size() >= TLS_HEADER && in.size() >= TLS_HEADER + (size_t(in[3]) << 8 | in[4]);
}

// Through TLS: whole records, one at a time, each read by the library before the next. Once the
// handshake is over, the library's TLS session decrypts a record as soon as it is there and the
// packets in it are checked before the library reads any of them.
int BrokerRelay::HandOnRecords(std::string &fault, int &handed) {
    int rc = MOSQ_ERR_SUCCESS;
    backlog = false;
    for (int records = 0; records < RECORDS_PER_TURN && handed < PACKETS_PER_TURN; ++records) {
        rc = LetLibraryRead();
        if (rc != MOSQ_ERR_SUCCESS || !LibraryIdle()) {
            backlog = rc == MOSQ_ERR_SUCCESS;
            return rc;
        }
        if (in.size() < TLS_HEADER)
            return rc;
        const size_t body = size_t(in[3]) << 8 | in[4];
        if (body > MAX_TLS_RECORD) {
            fault = "the broker at " + where + " sent a malformed TLS record";
            return MOSQ_ERR_TLS;
        }
        if (in.size() < TLS_HEADER + body)
            return rc;
        ready = checked = TLS_HEADER + body;
        if (!WriteReady()) {
            backlog = true;
            return rc;
        }
        SSL *ssl = static_cast<SSL *>(mosquitto_ssl_get(client));
        if (!ssl || !SSL_is_init_finished(ssl))
            continue; // the handshake's own, which the library takes next
        uint8_t plaintext[MAX_TLS_PLAINTEXT];
        const int size = SSL_peek(ssl, plaintext, int(sizeof plaintext));
        ERR_clear_error(); // what went wrong, the library meets again when it reads
        for (int at = 0; at < size;) {
            bool ended = false;
            std::string why;
            const long took = packets.Take(plaintext + at, size_t(size - at), ended, why);
            if (took < 0) {
                fault = "the broker at " + where + " sent " + why;
                return MOSQ_ERR_PROTOCOL;
            }
            at += int(took);
            handed += ended ? 1 : 0;
        }
    }
    rc = LetLibraryRead();
    backlog = rc == MOSQ_ERR_SUCCESS && (!LibraryIdle() || RecordWaiting());
    return rc;
}

int BrokerRelay::Move(const pollfd *fds, std::string &fault) {
    if (!Attached())
        return MOSQ_ERR_SUCCESS;
    const short brokerEvents = fds[1].revents;
    if (connecting && (brokerEvents & (POLLOUT | POLLERR | POLLHUP))) {
        int err = 0;
        socklen_t size = sizeof err;
        if (::getsockopt(brokerFd, SOL_SOCKET, SO_ERROR, &err, &size) != 0)
            err = errno;
        if (err) {
            fault = "cannot reach " + where + ": " + std::strerror(err);
            return MOSQ_ERR_ERRNO;
        }
        connecting = false;
    }
    // What the library wrote goes on as it comes, also what it wrote before it closed its end
    // (its last words: "offline", the disconnection).
    if ((fds[0].revents & (POLLIN | POLLHUP)) && out.size() < OUT_LIMIT) {
        const size_t had = out.size();
        out.resize(OUT_LIMIT);
        const ssize_t n = ::read(pairFd, out.data() + had, OUT_LIMIT - had);
        out.resize(had + size_t(std::max<ssize_t>(n, 0)));
        libraryClosed = n == 0;
    }
    if (!connecting && !out.empty() && !brokerEnded) {
        const ssize_t n = ::send(brokerFd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0)
            out.erase(out.begin(), out.begin() + n);
        else if (n < 0 && !Busy(errno))
            brokerEnded = true;
    }
    if (brokerEnded)
        out.clear(); // nobody takes it any more
    // What the broker sends is read only when a turn is due (or to learn that it ended).
    if (!connecting && !brokerEnded && in.size() < IN_LIMIT &&
        (brokerEvents & (POLLIN | POLLERR | POLLHUP))) {
        const size_t had = in.size();
        in.resize(IN_LIMIT);
        const ssize_t n = ::recv(brokerFd, in.data() + had, IN_LIMIT - had, 0);
        in.resize(had + size_t(std::max<ssize_t>(n, 0)));
        if (n == 0 || (n < 0 && !Busy(errno)))
            brokerEnded = true;
    }
    int rc = MOSQ_ERR_SUCCESS;
    const Clock::time_point now = Clock::now();
    if (!connecting && now >= nextTurn) {
        int handed = 0;
        rc = tls ? HandOnRecords(fault, handed) : HandOnPackets(fault, handed);
        if (!fault.empty())
            return rc;
        // Also a turn that could not hand anything on (the library had not read) waits its turn.
        if (handed > 0 || backlog)
            nextTurn = now + TURN * std::max(1, (handed + PACKETS_PER_TURN - 1) / PACKETS_PER_TURN);
    }
    // The end of the connection reaches the library after everything that came before it; an
    // unfinished packet or record is dropped.
    if (rc == MOSQ_ERR_SUCCESS && brokerEnded && !halfClosed && !backlog && LibraryIdle()) {
        ::shutdown(pairFd, SHUT_WR);
        halfClosed = true;
        rc = mosquitto_loop_read(client, 1);
    }
    return rc;
}
