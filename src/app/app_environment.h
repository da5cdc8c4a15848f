#pragma once

#include "audio_input.h"
#include "error.h"
#include "key_events.h"
#include "key_synth.h"
#include "notifier.h"
#include "paste.h"
#include "sounds.h"
#include "target_window.h"
#include "wayland_backends.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vozmo {

// What the application asks of the desktop, in one place so the controller can be driven
// with fakes. linuxEnvironment() gives the real desktop.
struct AppEnvironment {
    // The sound server connection that microphoneStatus, soundServerRunning and makeAudioInput
    // answer from, kept open so that neither a key press nor a status query waits on the server;
    // none with fakes. First, so it is gone last: the sound player's end may cut its connections.
    std::unique_ptr<SoundServer> soundServer;

    // The Linux meaning of Accessibility trust: keys can be observed and synthesised.
    std::function<bool()> canListenAndType;
    std::function<MicrophoneStatus()> microphoneStatus;
    // Calls back once (on any thread) when microphoneStatus() has its first answer from the
    // sound server, which comes moments after the start; empty: it answers from the start.
    std::function<void(std::function<void()> known)> whenMicrophoneKnown;
    // Whether a sound server answers at all; never waits. Empty: one is assumed.
    std::function<bool()> soundServerRunning;
    std::function<std::optional<TargetApp>()> focusedApp;
    std::function<TargetApp()> ownIdentity;
    // Asks, off the main thread, whether a text pasted into the focused field of the
    // application with process `pid` (0: not known) goes after a space; `answer` runs on the
    // main thread once the answer is in. Empty: never a space.
    std::function<void(pid_t pid, std::function<void(bool space)> answer)> askLeadingSpace;
    std::function<Outcome(const std::string& text)> paste;
    // One stroke to the focused window, through the same keyboard as the paste's.
    std::function<bool(const KeyStroke& stroke)> sendKey;
    // A paste is coming: reads what paste() will need to save, off the main thread; `ready`, when
    // given, runs on the main thread once that is done. May be empty.
    std::function<void(std::function<void()> ready)> preparePaste;
    // Leaves the text on the clipboard as plain text.
    std::function<void(const std::string& text)> copyText;
    std::function<std::unique_ptr<AudioInput>()> makeAudioInput;
    std::function<std::unique_ptr<KeyEvents>()> makeKeyEvents;
    // Waits for the key the user picks; empty where the desktop assigns the key, and then
    // keyChoiceHelp says how.
    std::function<std::unique_ptr<KeyCapture>()> makeKeyCapture;
    std::function<KeyChoiceHelp()> keyChoiceHelp;
    // Where the desktop runs the key (sway): makes the chosen key (stored form) the desktop's,
    // replacing `previous`. Empty elsewhere.
    std::function<KeyBinding(const std::string& stored, const std::string& previous)> bindChosenKey;
    // The keyboard layout's right Alt key is AltGr (Spanish and most European layouts).
    std::function<bool()> rightAltIsAltGr;
    std::unique_ptr<SoundPlayer> sounds;
    // Desktop notifications; none when empty.
    std::unique_ptr<Notifier> notifier;
    // Called for every `vozmo --key` command that reaches this instance: proof that a desktop
    // shortcut delivers the key. May be empty.
    std::function<void()> keyCommandArrived;
    // On Wayland, what the user still has to set up for the key and the paste, one Spanish
    // instruction per line; empty when all works (and on X11).
    std::function<std::vector<std::string>()> desktopInstructions;
    // The dictation key as the desktop names it where the desktop assigns it ("F8"); "" or empty
    // where Vozmo reads the key itself.
    std::function<std::string()> keyName;

    // The real desktop's one choice of backends, which the functions above use; none with fakes.
    // Its start() opens the desktop's sessions; its onChange tells of a change of readiness.
    std::unique_ptr<Desktop> desktop;
    // The paste through the desktop's clipboard and keys, made after it and gone before it.
    std::unique_ptr<Paster> paster;
};

AppEnvironment linuxEnvironment();

} // namespace vozmo
