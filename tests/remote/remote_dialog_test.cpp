// The setup window's dialog for servers on other machines: a refused address is said and
// nothing is saved; a saved key goes to the key store and never into the preferences.
#include "config.h"
#include "prefs.h"
#include "remote_servers_dialog.h"
#include "secret_store.h"
#include "temp_home.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace vozmo {
namespace {

template <typename Widget> Widget* field(QDialog& dialog, const char* name) {
    auto* found = dialog.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

TEST(RemoteServersDialog, RefusesABadAddressAndKeepsKeysOutOfThePreferences) {
    test::TempHome home;
    auto secrets = makeFileSecretStore(home.path() / "claves.json");
    int saved = 0;
    {
        RemoteServersDialog dialog(*secrets);
        dialog.onSaved = [&] { ++saved; };
        field<QLineEdit>(dialog, "speechAddress")->setText("http://192.168.1.20:8178");
        field<QLineEdit>(dialog, "speechKey")->setText("secreto-1");
        EXPECT_FALSE(dialog.save());
        EXPECT_EQ(field<QLabel>(dialog, "remoteProblem")->text().toStdString(),
                  "Voz: Dirección no válida: usa https://, o marca «Red local» si el servidor "
                  "está en tu red");
        EXPECT_EQ(Prefs::serverAddress(ServerUse::speech), "");
        EXPECT_EQ(secrets->read("speech"), std::string()) << "nothing is kept from a refusal";
        EXPECT_EQ(saved, 0);

        field<QCheckBox>(dialog, "speechLocalNetwork")->setChecked(true);
        field<QLineEdit>(dialog, "polishAddress")->setText("https://gpu.example.org/v1");
        field<QLineEdit>(dialog, "polishKey")->setText("secreto-2");
        EXPECT_TRUE(dialog.save());
        EXPECT_EQ(saved, 1);
    }
    EXPECT_EQ(Prefs::serverAddress(ServerUse::speech), "http://192.168.1.20:8178");
    EXPECT_TRUE(Prefs::serverOnLocalNetwork(ServerUse::speech));
    EXPECT_EQ(Prefs::serverAddress(ServerUse::polish), "https://gpu.example.org/v1");
    EXPECT_EQ(secrets->read("speech"), "secreto-1");
    EXPECT_EQ(secrets->read("polish"), "secreto-2");
    const std::string prefs = test::readFile(config().prefsFile);
    EXPECT_EQ(prefs.find("secreto"), std::string::npos) << prefs;

    // Opened again: the keys are not shown; an empty field keeps them, the tick removes one.
    RemoteServersDialog again(*secrets);
    EXPECT_EQ(field<QLineEdit>(again, "speechKey")->text(), "");
    field<QCheckBox>(again, "polishForgetKey")->setChecked(true);
    EXPECT_TRUE(again.save());
    EXPECT_EQ(secrets->read("speech"), "secreto-1");
    EXPECT_EQ(secrets->read("polish"), std::string());
}

} // namespace
} // namespace vozmo
