#pragma once

#include "server_url.h"

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vozmo::Prefs {

// The four user settings; defaults live here, nothing is registered with the store.
bool polish();
void setPolish(bool value);
bool sounds();
void setSounds(bool value);
// The dictation key: kHotkeyFn or kHotkeyRightAlt, as stored since the first version, or a key
// the user chose (see key_names.h).
inline constexpr const char* kHotkeyFn = "fn";
inline constexpr const char* kHotkeyRightAlt = "ropt";
std::string hotkey();
void setHotkey(const std::string& value);
// Counts the setHotkey() calls of this process: who keeps the key reads it again when it moves.
std::uint64_t hotkeyWrites();
std::string language(); // "es" or "auto"
void setLanguage(const std::string& value);
std::string hotkeyName();
// The speech window follows the length of the recording (on by default).
bool fastTranscription();
void setFastTranscription(bool value);

// The sound source to record, by the sound server's name for it; "" records the default one.
std::string microphone();
void setMicrophone(const std::string& name);

// The desktop portal's token for sending keys again without asking; "" when none.
std::string remoteDesktopToken();
void setRemoteDesktopToken(const std::string& value);

// A server on another machine for speech or polishing, as the user typed it; "" (the default)
// is the local server. Its key is never kept here but in the secret store.
std::string serverAddress(ServerUse use);
void setServerAddress(ServerUse use, const std::string& value);
// The user says that server is on the local network, where plain http is allowed.
bool serverOnLocalNetwork(ServerUse use);
void setServerOnLocalNetwork(ServerUse use, bool value);
// The address checked: absent for the local server, and also (logged) for one refused.
std::optional<RemoteServer> remoteServer(ServerUse use);

void togglePolish();
void toggleSounds();
void toggleFastTranscription();

// Direct access for flags that are not settings ("setupShown", ...).
bool boolForKey(const std::string& key);
void setBool(const std::string& key, bool value);
std::optional<nlohmann::json> object(const std::string& key);

} // namespace vozmo::Prefs
