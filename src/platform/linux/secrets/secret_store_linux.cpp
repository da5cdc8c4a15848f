#include "secret_store.h"

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace vozmo {

namespace {

class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

    std::optional<std::string> read(std::string_view name) override {
        std::lock_guard guard(lock_);
        auto all = readAll();
        if (!all) {
            return std::nullopt;
        }
        auto found = all->find(std::string(name));
        return found != all->end() && found->is_string() ? found->get<std::string>()
                                                         : std::string();
    }

    bool write(std::string_view name, const std::string& value) override {
        std::lock_guard guard(lock_);
        auto all = readAll();
        if (!all) {
            // An unreadable file is not overwritten: it may hold the other key.
            return false;
        }
        if (value.empty()) {
            all->erase(std::string(name));
        } else {
            (*all)[std::string(name)] = value;
        }
        return writeAll(*all);
    }

    std::string where() const override { return "el archivo " + file_.string(); }

private:
    // The keys, {} when there is no file yet; absent when it cannot be read or is not ours.
    std::optional<nlohmann::json> readAll() const {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            return errno == ENOENT ? std::optional(nlohmann::json::object()) : std::nullopt;
        }
        struct stat info {};
        std::string text;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            // A copy restored with looser permissions is closed again before it is read.
            if ((info.st_mode & 077) != 0) {
                ::fchmod(fd, 0600);
            }
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1 << 20)) {
                text.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        auto all = nlohmann::json::parse(text, nullptr, false);
        if (text.empty()) {
            return nlohmann::json::object();
        }
        if (!all.is_object()) {
            return std::nullopt;
        }
        return all;
    }

    bool writeAll(const nlohmann::json& all) const {
        std::error_code ignored;
        std::filesystem::create_directories(file_.parent_path(), ignored);
        const std::filesystem::path temp = file_.string() + ".nuevo";
        ::unlink(temp.c_str());
        // Private from its creation: there is no moment when another user could open it.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        const std::string text = all.dump(2) + "\n";
        bool ok = ::fchmod(fd, 0600) == 0;
        std::size_t done = 0;
        while (ok && done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ok = n > 0;
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        if (!ok || ::rename(temp.c_str(), file_.c_str()) != 0) {
            ::unlink(temp.c_str());
            return false;
        }
        return true;
    }

    std::filesystem::path file_;
    std::mutex lock_;
};

const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "org.vozmo.ServerKey",
        SECRET_SCHEMA_NONE,
        {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &kSchema;
}

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

class ServiceSecretStore final : public SecretStore {
public:
    explicit ServiceSecretStore(std::unique_ptr<SecretStore> file) : file_(std::move(file)) {}

    // The service answers a lookup: a missing item is an answer, an absent service an error.
    static bool answers() {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            return false; // libsecret would try to start a bus of its own
        }
        GError* raw = nullptr;
        gchar* found =
            secret_password_lookup_sync(schema(), nullptr, &raw, "server", "vozmo-probe", nullptr);
        std::unique_ptr<GError, GErrorDeleter> error(raw);
        secret_password_free(found);
        return error == nullptr;
    }

    std::optional<std::string> read(std::string_view name) override {
        GError* raw = nullptr;
        const std::string key(name);
        gchar* found =
            secret_password_lookup_sync(schema(), nullptr, &raw, "server", key.c_str(), nullptr);
        std::unique_ptr<GError, GErrorDeleter> error(raw);
        if (error) {
            return file_->read(name);
        }
        if (found == nullptr) {
            return file_->read(name);
        }
        std::string value(found);
        secret_password_free(found);
        return value;
    }

    bool write(std::string_view name, const std::string& value) override {
        const std::string key(name);
        GError* raw = nullptr;
        bool ok = false;
        if (value.empty()) {
            secret_password_clear_sync(schema(), nullptr, &raw, "server", key.c_str(), nullptr);
            ok = raw == nullptr;
        } else {
            const std::string label = "Vozmo: clave del servidor (" + key + ")";
            ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            value.c_str(), nullptr, &raw, "server", key.c_str(),
                                            nullptr);
        }
        std::unique_ptr<GError, GErrorDeleter> error(raw);
        if (!ok || error) {
            return file_->write(name, value);
        }
        // A copy from a time without the service would shadow nothing but must not linger.
        file_->write(name, {});
        return true;
    }

    std::string where() const override { return "el depósito de claves del escritorio"; }

private:
    std::unique_ptr<SecretStore> file_;
};

} // namespace

std::unique_ptr<SecretStore> makeFileSecretStore(std::filesystem::path file) {
    return std::make_unique<FileSecretStore>(std::move(file));
}

std::unique_ptr<SecretStore> makeSecretStore(std::filesystem::path fallbackFile) {
    auto file = makeFileSecretStore(std::move(fallbackFile));
    if (ServiceSecretStore::answers()) {
        return std::make_unique<ServiceSecretStore>(std::move(file));
    }
    return file;
}

} // namespace vozmo
