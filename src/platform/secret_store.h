#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vozmo {

// Where the keys of the servers on other machines are kept, never in the preferences. Names are
// short words ("speech", "polish").
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The key kept under `name`; "" when there is none; absent when the store could not be read.
    virtual std::optional<std::string> read(std::string_view name) = 0;
    // Keeps `value` under `name`; an empty value removes it. False when it could not be kept.
    virtual bool write(std::string_view name, const std::string& value) = 0;
    // Where the keys are, in Spanish, for the setup window ("el depósito de claves del
    // escritorio", or the file).
    virtual std::string where() const = 0;
};

// A JSON file readable by its owner only (0600, made so before anything is written to it).
std::unique_ptr<SecretStore> makeFileSecretStore(std::filesystem::path file);

// The desktop's secret service (libsecret) when one answers on the session bus, else the file.
// A key left in the file from a time without the service is still read, and moves to the
// service at its next write.
std::unique_ptr<SecretStore> makeSecretStore(std::filesystem::path fallbackFile);

} // namespace vozmo
