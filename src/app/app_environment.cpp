#include "app_environment.h"

#include "desktop_setup.h"
#include "leading_space.h"
#include "main_thread.h"

namespace vozmo {

namespace {

AppEnvironment commonEnvironment() {
    AppEnvironment env;
    env.soundServer = std::make_unique<SoundServer>();
    SoundServer* sound = env.soundServer.get();
    env.microphoneStatus = [sound] { return sound->microphoneStatus(); };
    env.whenMicrophoneKnown = [sound](std::function<void()> known) {
        sound->whenSettled(std::move(known));
    };
    env.soundServerRunning = [sound] { return sound->running(); };
    env.ownIdentity = [] { return vozmo::ownIdentity(); };
    env.makeAudioInput = [sound] { return sound->makeInput(); };
    env.sounds = makeSystemSoundPlayer([sound] { sound->cutConnections(); });
    env.notifier = makeDesktopNotifier();
    return env;
}

} // namespace

AppEnvironment linuxEnvironment() {
    AppEnvironment env = commonEnvironment();
    // Keys, typing, clipboard and the focused window, chosen once here on every kind of session;
    // the application and the paste both use this choice.
    env.desktop = std::make_unique<Desktop>(currentSession());
    Desktop* desktop = env.desktop.get();
    env.paster =
        std::make_unique<Paster>(desktop->clipboard(), desktop->typing(), desktop->windows());
    Paster* paster = env.paster.get();

    env.canListenAndType = [desktop] { return desktop->canListenAndType(); };
    env.askLeadingSpace = [desktop](pid_t pid, std::function<void(bool)> answer) {
        desktop->accessibility().post([pid, answer = std::move(answer)] {
            postToMain([answer, space = vozmo::needsLeadingSpace(pid)] { answer(space); });
        });
    };
    env.focusedApp = [desktop] { return desktop->windows().focused(); };
    env.paste = [paster](const std::string& text) { return paster->paste(text); };
    env.sendKey = [desktop](const KeyStroke& stroke) { return desktop->typing().send(stroke); };
    env.preparePaste = [paster](std::function<void()> ready) { paster->prepare(std::move(ready)); };
    env.copyText = [desktop](const std::string& text) { desktop->clipboard().setText(text); };
    env.makeKeyEvents = [desktop] { return desktop->makeKeyEvents(); };
    if (desktop->capturesKeys()) {
        env.makeKeyCapture = [] { return vozmo::makeKeyCapture(); };
    }
    env.keyChoiceHelp = [desktop] { return desktop->keyChoiceHelp(); };
    if (desktop->bindsChosenKey()) {
        env.bindChosenKey = [desktop](const std::string& stored, const std::string& previous) {
            return desktop->bindChosenKey(stored, previous);
        };
    }
    env.rightAltIsAltGr = [desktop] { return desktop->rightAltIsAltGr(); };
    env.keyName = [desktop] { return desktop->keyName(); };
    env.keyCommandArrived = [desktop] { desktop->keyCommandArrived(); };
    env.desktopInstructions = [desktop] { return desktop->instructions(); };
    return env;
}

} // namespace vozmo
