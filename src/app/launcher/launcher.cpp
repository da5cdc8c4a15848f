// The `vozmo` command. A desktop's key binding runs `vozmo --key ACTION` at every press and
// release, so that case must not pay for loading Qt: it is handled here, in plain C++, over the
// running instance's socket. Everything else, and a key action this cannot deliver, goes to the
// full program, started in place of this process with the same arguments.
#include "command_line.h"
#include "unix_socket.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = vozmo::UnixSocket::Clock;

// The same limits as the full program's sender.
constexpr auto kConnectLimit = std::chrono::milliseconds(1000);
constexpr auto kWriteLimit = std::chrono::milliseconds(1000);
constexpr auto kAnswerLimit = std::chrono::milliseconds(2000);

enum class Sent { taken, noAnswer, notConnected };

// The running instance's socket, where the full program puts it when the runtime folder is set.
Sent sendKey(const std::string& socketPath, const std::string& action) {
    vozmo::UnixSocket socket = vozmo::UnixSocket::connectTo(socketPath, kConnectLimit);
    if (!socket.connected()) {
        return Sent::notConnected;
    }
    if (!socket.sendAll("key " + action + "\n", Clock::now() + kWriteLimit)) {
        return Sent::noAnswer;
    }
    // The instance answers "ok" once it has taken the action.
    char answer[2];
    if (!socket.readExactly(answer, sizeof answer, Clock::now() + kAnswerLimit)) {
        return Sent::noAnswer;
    }
    return answer[0] == 'o' && answer[1] == 'k' ? Sent::taken : Sent::noAnswer;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ownPath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The full program: beside this one in the build folder, in the library folder once installed.
int startFullProgram(char** argv) {
    const std::string self = ownPath();
    if (self.empty()) {
        std::fputs("vozmo: no se encuentra el propio programa (/proc/self/exe)\n", stderr);
        return 127;
    }
    const std::string folder = folderOf(self);
    // It finds its servers and its login entry beside this command, not beside itself.
    ::setenv("VOZMO_LAUNCHER", self.c_str(), 1);
    const std::string candidates[] = {folder + "/libexec/vozmo/vozmo",
                                      folder + "/../" VOZMO_LIBEXECDIR "/vozmo/vozmo"};
    for (const std::string& program : candidates) {
        if (::access(program.c_str(), X_OK) == 0) {
            ::execv(program.c_str(), argv);
            std::fprintf(stderr, "vozmo: no se pudo iniciar %s: %s\n", program.c_str(),
                         std::strerror(errno));
            return 127;
        }
    }
    std::fprintf(stderr, "vozmo: falta el programa completo (%s)\n", candidates[1].c_str());
    return 127;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const vozmo::CommandLine command = vozmo::parseCommandLine(args);
    if (command.mode == vozmo::CommandLine::Mode::key) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime != nullptr && *runtime == '/') {
            const std::string socket =
                std::string(runtime) + "/vozmo-" + std::to_string(::getuid()) + ".sock";
            switch (sendKey(socket, command.keyAction)) {
            case Sent::taken:
                return 0;
            case Sent::noAnswer:
                std::fputs(vozmo::kNoInstanceText, stderr);
                return 1;
            case Sent::notConnected:
                // Nobody there, or the socket is elsewhere: the full program's own sender says
                // which, exactly as before.
                break;
            }
        }
    }
    return startFullProgram(argv);
}
