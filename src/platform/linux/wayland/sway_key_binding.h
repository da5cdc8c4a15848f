#pragma once

#include "key_events.h"

#include <string>
#include <vector>

namespace vozmo {

// The dictation key run by sway: the two bindings that run `vozmo --key press` when the key goes
// down and `vozmo --key release` when it comes up, set at run time through sway's IPC.

// Pure: the key combination in sway's notation for a stored dictation key ("keys:Control_L+F13"
// gives "Ctrl+F13", "keys:Button9" gives "button9"); "" for a key sway cannot bind.
std::string swayCombo(const std::string& stored);

// Pure: the two bindsym commands (press, release) for `combo` running `executable`.
std::vector<std::string> swayBindCommands(const std::string& combo, const std::string& executable);

// Pure: the combinations (with "--release" first where the line has it) that a sway
// configuration's text binds to `--key`, as `unbindsym` takes them.
std::vector<std::string> swayVozmoBindings(const std::string& config);

// Makes `stored` the dictation key of the sway session at `socketPath` now: binds it, and once
// sway has accepted both bindings, removes the previous key's (`previous`) and those of the
// loaded configuration. Nothing changes when sway refuses; the message says why.
KeyBinding bindSwayKey(const std::string& socketPath, const std::string& stored,
                       const std::string& previous, const std::string& executable);

} // namespace vozmo
