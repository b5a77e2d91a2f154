#pragma once
// A broker of the test's own on 127.0.0.1 at a free port, plain or TLS, for what a real broker
// never does: it accepts one client and its CONNECT, then sends the client whatever the test
// gives it, as fast as the client takes it (flooding it, announcing a packet of 256 MB).

#include "tests/publish/broker.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testbroker {

class FakeBroker {
public:
    // With `tls`: the listener speaks TLS with that certificate.
    explicit FakeBroker(const BrokerTls *tls = nullptr) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small send buffer: what the client takes shows, not what the kernel holds for it.
        const int buffer = 64 * 1024;
        setsockopt(listener, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        port = BindLoopback(listener);
        listen(listener, 1);
        if (tls) {
            ctx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(ctx, tls->certfile.c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx, tls->keyfile.c_str(), SSL_FILETYPE_PEM);
        }
    }
    ~FakeBroker() {
        if (ssl)
            SSL_free(ssl);
        if (ctx)
            SSL_CTX_free(ctx);
        for (const int fd : {client, listener})
            if (fd >= 0)
                close(fd);
    }
    FakeBroker(const FakeBroker &) = delete;
    FakeBroker &operator=(const FakeBroker &) = delete;

    std::string Url(const char *prefix = "pdux") const {
        return std::string(ctx ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port) + "/" +
               prefix;
    }

    // Accepts one client, reads its CONNECT and tells it that it is accepted. False when no
    // client came within 20 s.
    bool Accept() {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 20000) != 1)
            return false;
        client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return false;
        if (ctx) {
            ssl = SSL_new(ctx);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) != 1)
                return false;
        }
        fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
        // The CONNECT: its type, its length (at most two bytes here) and its body.
        uint8_t header[3];
        if (!Read(header, 2))
            return false;
        size_t length = header[1] & 0x7F;
        if (header[1] & 0x80) {
            if (!Read(header + 2, 1))
                return false;
            length += size_t(header[2]) << 7;
        }
        std::string body(length, '\0');
        if (!Read(reinterpret_cast<uint8_t *>(body.data()), length))
            return false;
        const uint8_t accepted[] = {0x20, 0x02, 0x00, 0x00};
        return Write(accepted, sizeof accepted, Deadline(5)) == sizeof accepted;
    }

    // Sends `data` over and over for `seconds`, or until the client closes the connection.
    // The bytes the client took (into its socket's buffers and beyond).
    uint64_t Flood(const std::string &data, double seconds) {
        const Clock::time_point end = Deadline(seconds);
        uint64_t sent = 0;
        while (Clock::now() < end) {
            const size_t n =
                Write(reinterpret_cast<const uint8_t *>(data.data()), data.size(), end);
            sent += n;
            if (n < data.size())
                break;
        }
        return sent;
    }

    // A PUBLISH of QoS 0 whose body has `length` bytes (its remaining length as announced).
    static std::string PublishHeader(uint32_t length) {
        std::string header(1, char(0x30));
        do {
            uint8_t byte = length % 128;
            length /= 128;
            header += char(length > 0 ? byte | 0x80 : byte);
        } while (length > 0);
        return header;
    }
    // A whole PUBLISH on topic "flood" with `payload` bytes.
    static std::string Publish(size_t payload) {
        const std::string topic = "flood";
        std::string packet = PublishHeader(uint32_t(2 + topic.size() + payload));
        packet += char(0);
        packet += char(topic.size());
        packet += topic;
        packet += std::string(payload, 'x');
        return packet;
    }

    int port = 0;

private:
    using Clock = std::chrono::steady_clock;

    static Clock::time_point Deadline(double seconds) {
        return Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // Waits for the client's socket until `end`; false when the time is up.
    bool Await(short events, Clock::time_point end) const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd fd{client, events, 0};
        return left > 0 && poll(&fd, 1, int(left)) == 1;
    }

    bool Read(uint8_t *to, size_t size) {
        const Clock::time_point end = Deadline(20);
        size_t done = 0;
        while (done < size) {
            const long n = ssl ? SSL_read(ssl, to + done, int(size - done))
                               : long(recv(client, to + done, size - done, 0));
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            const bool again = ssl ? SSL_get_error(ssl, int(n)) == SSL_ERROR_WANT_READ
                                   : n < 0 && (errno == EAGAIN || errno == EINTR);
            if (!again || !Await(POLLIN, end))
                return false;
        }
        return true;
    }

    // Writes `size` bytes until `end`: how many the client took.
    size_t Write(const uint8_t *from, size_t size, Clock::time_point end) {
        size_t done = 0;
        while (done < size) {
            // TLS: a write that could not finish is tried again with the same bytes.
            const long n = ssl ? SSL_write(ssl, from + done, int(size - done))
                               : long(send(client, from + done, size - done, MSG_NOSIGNAL));
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            const bool again = ssl ? SSL_get_error(ssl, int(n)) == SSL_ERROR_WANT_WRITE
                                   : n < 0 && (errno == EAGAIN || errno == EINTR);
            ERR_clear_error();
            if (!again || !Await(POLLOUT, end))
                break;
        }
        return done;
    }

    int listener = -1;
    int client = -1;
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
};

} // namespace testbroker
