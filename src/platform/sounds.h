#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vozmo {

// The three short feedback sounds.
enum class Sound {
    start, // the recording starts
    stop,  // the recording ends
    error, // a dictation failed
};

// Plays the feedback sounds. Silent when nothing can play. Main thread only; play() never waits
// on the sound server.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(Sound sound) = 0;
};

// The desktop's sound theme through libcanberra. `cutServer` ends the process's connections to
// the sound server (SoundServer::cutConnections): called at the player's end when a sound still
// holds it (one draining, or one waiting on a server that answers nothing), so the end comes at
// once rather than when libpulse gives up.
std::unique_ptr<SoundPlayer> makeSystemSoundPlayer(std::function<void()> cutServer = {});

} // namespace vozmo
