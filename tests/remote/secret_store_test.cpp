// The servers' keys kept in a file when the desktop has no secret service: readable by its
// owner only from the first byte, never losing one key when the other is written.
#include "secret_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace vozmo {
namespace {

namespace fs = std::filesystem;

class FileSecrets : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vozmo-secrets-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        file_ = dir_ / "Vozmo" / "claves.json";
    }
    void TearDown() override { fs::remove_all(dir_); }

    unsigned mode() const {
        struct stat info {};
        EXPECT_EQ(::stat(file_.c_str(), &info), 0);
        return info.st_mode & 0777;
    }
    void writeRaw(const std::string& text, unsigned permissions) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << text;
        ::chmod(file_.c_str(), permissions);
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(FileSecrets, KeysRoundTripPrivatelyAndIndependently) {
    auto store = makeFileSecretStore(file_);
    EXPECT_EQ(store->read("speech"), std::string()) << "no file yet reads as no key";

    ASSERT_TRUE(store->write("speech", "clave-voz"));
    EXPECT_EQ(mode(), 0600u);
    ASSERT_TRUE(store->write("polish", "clave \"pulido\" ñ"));
    EXPECT_EQ(store->read("speech"), "clave-voz");
    EXPECT_EQ(store->read("polish"), "clave \"pulido\" ñ");

    // A new store (the next run) reads what the last one kept.
    auto again = makeFileSecretStore(file_);
    EXPECT_EQ(again->read("polish"), "clave \"pulido\" ñ");

    ASSERT_TRUE(again->write("speech", ""));
    EXPECT_EQ(again->read("speech"), std::string());
    EXPECT_EQ(again->read("polish"), "clave \"pulido\" ñ") << "removing one key kept the other";
    EXPECT_EQ(mode(), 0600u);
    EXPECT_FALSE(fs::exists(file_.string() + ".nuevo"));
}

TEST_F(FileSecrets, LooseFileIsClosedAndBrokenFileIsNeverOverwritten) {
    writeRaw(R"({"speech": "vieja"})", 0644);
    auto store = makeFileSecretStore(file_);
    EXPECT_EQ(store->read("speech"), "vieja");
    EXPECT_EQ(mode(), 0600u) << "a copy restored with looser permissions is made private";

    // Not JSON: the other key may be in there, so nothing is written over it.
    writeRaw("{\"speech\": \"vieja\", ", 0600);
    EXPECT_EQ(store->read("speech"), std::nullopt);
    EXPECT_FALSE(store->write("polish", "nueva"));
    std::ifstream in(file_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"speech\": \"vieja\", ");
}

TEST_F(FileSecrets, WithoutSessionBusTheFileIsUsed) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = bus ? bus : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto store = makeSecretStore(file_);
    if (!saved.empty()) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    }
    EXPECT_NE(store->where().find(file_.string()), std::string::npos) << store->where();
    ASSERT_TRUE(store->write("speech", "k"));
    EXPECT_EQ(mode(), 0600u);
}

} // namespace
} // namespace vozmo
