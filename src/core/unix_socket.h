#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vozmo {

// A client of a local (Unix) stream socket, every step bounded in time: a peer that hangs must
// not hold the caller. Plain POSIX, so that the `vozmo --key` launcher can use it without Qt.
class UnixSocket {
public:
    using Clock = std::chrono::steady_clock;

    UnixSocket() = default;
    ~UnixSocket();
    UnixSocket(UnixSocket&& other) noexcept;
    UnixSocket& operator=(UnixSocket&& other) noexcept;
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

    // Connects to the socket at `path`, waiting at most `limit` while the listener's queue is
    // full. Unconnected (connected() false) when nobody listens there or the path does not fit.
    static UnixSocket connectTo(const std::string& path, std::chrono::milliseconds limit);

    bool connected() const { return fd_ >= 0; }
    // Writes all of `data` by `deadline`; false when the peer went or the time ran out.
    bool sendAll(std::string_view data, Clock::time_point deadline);
    // Reads exactly `size` bytes into `out` by `deadline`; false when the peer closed first or
    // the time ran out.
    bool readExactly(char* out, std::size_t size, Clock::time_point deadline);

private:
    explicit UnixSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace vozmo
