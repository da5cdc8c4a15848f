#include "temp_home.h"
#include "unix_socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vozmo {
namespace {

using namespace std::chrono_literals;

// A listening socket at `path` that accepts nothing by itself; closed on destruction.
class Listener {
public:
    Listener(const std::string& path, int backlog) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ok_ = fd_ >= 0 &&
              ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(fd_, backlog) == 0;
    }
    ~Listener() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool ok() const { return ok_; }
    int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    bool ok_ = false;
};

TEST(UnixSocket, ExchangesWithThePeerAndStopsWhenItCloses) {
    test::TempHome home;
    const std::string path = (home.path() / "peer.sock").string();
    Listener listener(path, 4);
    ASSERT_TRUE(listener.ok());
    std::string heard;
    std::jthread peer([&] {
        const int fd = listener.accept();
        char buffer[9] = {};
        std::size_t got = 0;
        while (got < 8) {
            const ssize_t n = ::read(fd, buffer + got, 8 - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        heard.assign(buffer, got);
        // Three of the four bytes the client waits for, then the peer goes.
        (void)::write(fd, "okX", 3);
        ::close(fd);
    });
    UnixSocket socket = UnixSocket::connectTo(path, 1000ms);
    ASSERT_TRUE(socket.connected());
    const auto deadline = UnixSocket::Clock::now() + 10s;
    EXPECT_TRUE(socket.sendAll("key one\n", deadline));
    char answer[4] = {};
    EXPECT_TRUE(socket.readExactly(answer, 2, deadline));
    EXPECT_EQ(std::string(answer, 2), "ok");
    EXPECT_FALSE(socket.readExactly(answer, 2, deadline)) << "the peer closed after one byte";
    peer.join();
    EXPECT_EQ(heard, "key one\n");
}

TEST(UnixSocket, GivesUpInsteadOfHanging) {
    test::TempHome home;
    const std::string path = (home.path() / "busy.sock").string();
    // Nobody there; a path longer than an address holds.
    EXPECT_FALSE(UnixSocket::connectTo(path, 100ms).connected());
    EXPECT_FALSE(UnixSocket::connectTo(path + std::string(200, 'x'), 100ms).connected());
    EXPECT_FALSE(UnixSocket::connectTo("", 100ms).connected());

    // A listener that never accepts: once its queue is full, a connect runs out of time and
    // fails rather than hanging or reporting a connection that is not there.
    Listener listener(path, 0);
    ASSERT_TRUE(listener.ok());
    std::vector<UnixSocket> queued;
    for (int i = 0; i < 8; ++i) {
        UnixSocket socket = UnixSocket::connectTo(path, 100ms);
        if (!socket.connected()) {
            break;
        }
        queued.push_back(std::move(socket));
    }
    ASSERT_FALSE(queued.empty());
    EXPECT_LT(queued.size(), 8u) << "the full queue was never noticed";

    // A peer that says nothing: the read ends at its deadline.
    char answer[2];
    EXPECT_FALSE(queued.front().readExactly(answer, 2, UnixSocket::Clock::now() + 100ms));
}

} // namespace
} // namespace vozmo
