#include "remote_servers_dialog.h"

#include "prefs.h"
#include "secret_store.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vozmo {

namespace {

const char* secretName(ServerUse use) {
    return use == ServerUse::speech ? "speech" : "polish";
}

QString objectPrefix(ServerUse use) {
    return use == ServerUse::speech ? QStringLiteral("speech") : QStringLiteral("polish");
}

} // namespace

RemoteServersDialog::RemoteServersDialog(SecretStore& secrets, QWidget* parent)
    : QDialog(parent), secrets_(secrets) {
    setWindowTitle(QStringLiteral("Servidores en otro equipo"));
    setObjectName("remoteServersDialog");
    auto* column = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("Vacío = este equipo. Con un servidor en otro equipo, el audio o el texto "
                       "(y las palabras del diccionario) salen por la red hacia él."),
        this);
    intro->setWordWrap(true);
    column->addWidget(intro);
    speech_ = build(ServerUse::speech, QStringLiteral("Reconocimiento de voz"),
                    QStringLiteral("https://equipo:8178  o  https://equipo/v1"));
    polish_ = build(ServerUse::polish, QStringLiteral("Pulido"),
                    QStringLiteral("https://equipo:8179/v1"));
    problem_ = new QLabel(this);
    problem_->setObjectName("remoteProblem");
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #ff453a"));
    column->addWidget(problem_);
    auto* where = new QLabel(
        QStringLiteral("Las claves se guardan en %1.").arg(QString::fromStdString(secrets.where())),
        this);
    where->setWordWrap(true);
    column->addWidget(where);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Guardar"));
    buttons->button(QDialogButtonBox::Save)->setObjectName("remoteSave");
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (save()) {
            accept();
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

RemoteServersDialog::Fields RemoteServersDialog::build(ServerUse use, const QString& title,
                                                       const QString& example) {
    auto* box = new QGroupBox(title, this);
    auto* form = new QFormLayout(box);
    Fields fields;
    const QString prefix = objectPrefix(use);
    fields.address = new QLineEdit(QString::fromStdString(Prefs::serverAddress(use)), box);
    fields.address->setObjectName(prefix + "Address");
    fields.address->setPlaceholderText(example);
    form->addRow(QStringLiteral("Dirección"), fields.address);
    fields.key = new QLineEdit(box);
    fields.key->setObjectName(prefix + "Key");
    fields.key->setEchoMode(QLineEdit::Password);
    // The stored key is never shown: an empty field keeps it.
    const auto stored = secrets_.read(secretName(use));
    fields.key->setPlaceholderText(stored && !stored->empty()
                                       ? QStringLiteral("guardada (vacío = no cambiarla)")
                                       : QStringLiteral("opcional"));
    form->addRow(QStringLiteral("Clave"), fields.key);
    fields.forgetKey = new QCheckBox(QStringLiteral("Quitar la clave guardada"), box);
    fields.forgetKey->setObjectName(prefix + "ForgetKey");
    fields.forgetKey->setVisible(stored && !stored->empty());
    form->addRow(QString(), fields.forgetKey);
    fields.localNetwork = new QCheckBox(
        QStringLiteral("Red local: el servidor está en mi red (permite http://)"), box);
    fields.localNetwork->setObjectName(prefix + "LocalNetwork");
    fields.localNetwork->setChecked(Prefs::serverOnLocalNetwork(use));
    form->addRow(QString(), fields.localNetwork);
    layout()->addWidget(box);
    return fields;
}

bool RemoteServersDialog::save() {
    struct Checked {
        ServerUse use;
        Fields* fields;
    };
    const Checked both[] = {{ServerUse::speech, &speech_}, {ServerUse::polish, &polish_}};
    for (const Checked& one : both) {
        auto checked = checkServerAddress(one.fields->address->text().toStdString(), one.use,
                                          one.fields->localNetwork->isChecked());
        if (!checked) {
            problem_->setText((one.use == ServerUse::speech ? QStringLiteral("Voz: ")
                                                            : QStringLiteral("Pulido: ")) +
                              QString::fromStdString(userMessage(checked.error())));
            one.fields->address->setFocus();
            return false;
        }
    }
    for (const Checked& one : both) {
        const std::string key = one.fields->key->text().trimmed().toStdString();
        if (!key.empty() || one.fields->forgetKey->isChecked()) {
            if (!secrets_.write(secretName(one.use), key)) {
                problem_->setText(QStringLiteral("No se pudo guardar la clave"));
                return false;
            }
        }
        Prefs::setServerAddress(one.use, one.fields->address->text().trimmed().toStdString());
        Prefs::setServerOnLocalNetwork(one.use, one.fields->localNetwork->isChecked());
    }
    problem_->clear();
    if (onSaved) {
        onSaved();
    }
    return true;
}

} // namespace vozmo
