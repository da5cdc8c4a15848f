#pragma once

#include "server_url.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace vozmo {

class SecretStore;

// Where speech and polishing run when not on this machine: an address, a key and the
// "Red local" tick (plain http allowed) for each. Addresses go to the preferences, keys to the
// secret store. "Guardar" checks both addresses first and says in Spanish what is wrong.
class RemoteServersDialog : public QDialog {
    Q_OBJECT
public:
    RemoteServersDialog(SecretStore& secrets, QWidget* parent = nullptr);

    // After a save.
    std::function<void()> onSaved;

    // Checks and keeps what the fields hold; false (and the reason shown) when an address is
    // refused or a key cannot be kept.
    bool save();

private:
    struct Fields {
        QLineEdit* address = nullptr;
        QLineEdit* key = nullptr;
        QCheckBox* localNetwork = nullptr;
        QCheckBox* forgetKey = nullptr;
    };
    Fields build(ServerUse use, const QString& title, const QString& example);

    SecretStore& secrets_;
    Fields speech_;
    Fields polish_;
    QLabel* problem_ = nullptr;
};

} // namespace vozmo
