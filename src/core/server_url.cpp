#include "server_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace vozmo {

namespace {

Error refused(std::string reason) {
    return Error{Error::Kind::serverAddressRefused, std::move(reason)};
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::optional<std::array<std::uint8_t, 4>> ipv4(std::string_view host) {
    std::array<std::uint8_t, 4> bytes{};
    if (inet_pton(AF_INET, std::string(host).c_str(), bytes.data()) != 1) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::array<std::uint8_t, 16>> ipv6(std::string_view host) {
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), bytes.data()) != 1) {
        return std::nullopt;
    }
    return bytes;
}

bool hostNameCharacters(std::string_view host) {
    return !host.empty() && host.front() != '-' && host.front() != '.' &&
           std::all_of(host.begin(), host.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

bool onlyDigitsAndDots(std::string_view host) {
    return std::all_of(host.begin(), host.end(),
                       [](unsigned char c) { return std::isdigit(c) || c == '.'; });
}

// The work request's address from the path the user gave (no trailing slash), or absent when
// the path names no server this program speaks to.
std::optional<std::string> workPath(std::string_view path, ServerUse use, SpeechApi& api) {
    if (use == ServerUse::speech) {
        if (path.empty()) {
            api = SpeechApi::inference;
            return "/inference";
        }
        if (endsWith(path, "/inference")) {
            api = SpeechApi::inference;
            return std::string(path);
        }
        if (endsWith(path, "/v1")) {
            api = SpeechApi::transcriptions;
            return std::string(path) + "/audio/transcriptions";
        }
        if (endsWith(path, "/audio/transcriptions")) {
            api = SpeechApi::transcriptions;
            return std::string(path);
        }
        return std::nullopt;
    }
    if (path.empty()) {
        return "/v1/chat/completions";
    }
    if (endsWith(path, "/v1")) {
        return std::string(path) + "/chat/completions";
    }
    if (endsWith(path, "/chat/completions")) {
        return std::string(path);
    }
    return std::nullopt;
}

} // namespace

bool isLoopbackHost(std::string_view host) {
    if (lower(host) == "localhost") {
        return true;
    }
    if (auto v4 = ipv4(host)) {
        return (*v4)[0] == 127;
    }
    if (auto v6 = ipv6(host)) {
        static constexpr std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 0, 1};
        return *v6 == one;
    }
    return false;
}

bool isPrivateAddress(std::string_view host) {
    if (auto v4 = ipv4(host)) {
        const auto a = (*v4)[0], b = (*v4)[1];
        return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
               (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
    }
    if (auto v6 = ipv6(host)) {
        const auto a = (*v6)[0], b = (*v6)[1];
        return (a & 0xFE) == 0xFC || (a == 0xFE && (b & 0xC0) == 0x80);
    }
    return false;
}

Result<std::optional<RemoteServer>> checkServerAddress(std::string_view text, ServerUse use,
                                                       bool localNetwork) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::optional<RemoteServer>{};
    }
    if (std::any_of(text.begin(), text.end(),
                    [](unsigned char c) { return c <= ' ' || c == 0x7F; })) {
        return refused("la dirección no puede llevar espacios ni caracteres de control");
    }
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) {
        return refused("debe empezar por https://");
    }
    const std::string scheme = lower(text.substr(0, schemeEnd));
    if (scheme != "https" && scheme != "http") {
        return refused("debe empezar por https://");
    }
    std::string_view rest = text.substr(schemeEnd + 3);
    if (rest.find_first_of("?#") != std::string_view::npos) {
        return refused("sin parámetros (?) ni fragmentos (#)");
    }
    const auto pathStart = rest.find('/');
    const std::string_view authority = rest.substr(0, pathStart);
    std::string_view path = pathStart == std::string_view::npos ? "" : rest.substr(pathStart);
    if (authority.find('@') != std::string_view::npos) {
        // Whatever stands before the @ would be kept in the preferences in the clear.
        return refused("sin usuario ni contraseña en la dirección: la clave va en su campo");
    }

    std::string_view host = authority;
    std::string_view port;
    bool literal6 = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return refused("falta el ] de la dirección IPv6");
        }
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return refused("el nombre del servidor no es válido");
            }
            port = after.substr(1);
            if (port.empty()) {
                return refused("falta el número de puerto tras los dos puntos");
            }
        }
        if (!ipv6(host)) {
            return refused("la dirección IPv6 no es válida");
        }
        literal6 = true;
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) {
            return refused("falta el número de puerto tras los dos puntos");
        }
    }
    if (host.empty()) {
        return refused("falta el nombre del servidor");
    }
    if (!literal6 && !hostNameCharacters(host)) {
        return refused("el nombre del servidor no es válido");
    }
    if (!literal6 && onlyDigitsAndDots(host) && !ipv4(host)) {
        return refused("la dirección IP no es válida");
    }
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(),
                                            [](unsigned char c) { return std::isdigit(c); })) {
            return refused("el puerto debe ser un número entre 1 y 65535");
        }
        const int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535) {
            return refused("el puerto debe ser un número entre 1 y 65535");
        }
    }

    const bool https = scheme == "https";
    if (!https) {
        const bool numeric = literal6 || ipv4(host).has_value();
        if (isLoopbackHost(host)) {
            // This machine: nothing crosses a network.
        } else if (!localNetwork) {
            return refused("usa https://, o marca «Red local» si el servidor está en tu red");
        } else if (numeric && !isPrivateAddress(host)) {
            return refused(std::string(host) +
                           " no es una dirección de la red local: usa https://");
        }
    }

    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    RemoteServer server;
    server.use = use;
    server.https = https;
    auto work = workPath(path, use, server.speechApi);
    if (!work) {
        return refused(use == ServerUse::speech
                           ? "la ruta debe acabar en /inference o en /v1/audio/transcriptions"
                           : "la ruta debe acabar en /v1 o en /v1/chat/completions");
    }
    server.host = lower(authority);
    server.endpoint = scheme + "://" + server.host + *work;
    return std::optional<RemoteServer>(std::move(server));
}

} // namespace vozmo
