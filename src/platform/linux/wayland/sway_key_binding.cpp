#include "sway_key_binding.h"

#include "key_names.h"
#include "log.h"
#include "prefs.h"
#include "target_window_sway.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

namespace vozmo {

namespace {

constexpr std::uint32_t kSwayRunCommand = 0;

constexpr std::pair<std::string_view, std::string_view> kModifiers[] = {
    {"Shift_L", "Shift"},         {"Shift_R", "Shift"}, {"Control_L", "Ctrl"},
    {"Control_R", "Ctrl"},        {"Alt_L", "Mod1"},    {"Alt_R", "Mod1"},
    {"Meta_L", "Mod1"},           {"Meta_R", "Mod1"},   {"Super_L", "Mod4"},
    {"Super_R", "Mod4"},          {"Hyper_L", "Mod4"},  {"Hyper_R", "Mod4"},
    {"ISO_Level3_Shift", "Mod5"},
};

std::optional<std::string_view> modifierOf(const std::string& part) {
    for (const auto& [name, modifier] : kModifiers) {
        if (part == name) {
            return modifier;
        }
    }
    return std::nullopt;
}

bool isButton(const std::string& part) {
    return part.rfind("Button", 0) == 0;
}

std::vector<std::string> partsOf(const std::string& stored) {
    if (stored == Prefs::kHotkeyRightAlt) {
        return {"Alt_R"};
    }
    if (stored == Prefs::kHotkeyFn) {
        return {"XF86WakeUp"};
    }
    return customHotkeyParts(stored);
}

// sway runs a binding's command through sh: a path with anything a shell or sway's own parser
// would read differently is left to PATH.
std::string commandWord(const std::string& executable) {
    const bool plain =
        !executable.empty() && std::all_of(executable.begin(), executable.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
        });
    return plain ? executable : "vozmo";
}

// What sway answered to one command: "" when it succeeded, else its reason.
std::string runCommand(const std::string& socketPath, const std::string& command) {
    const std::optional<std::string> answer = swayRequest(socketPath, kSwayRunCommand, command);
    if (!answer) {
        return "sway no responde";
    }
    const auto reply = nlohmann::json::parse(*answer, nullptr, false);
    if (!reply.is_array() || reply.empty() || !reply[0].is_object()) {
        return "sway respondió algo inesperado";
    }
    const auto& result = reply[0];
    if (result.value("success", false)) {
        return "";
    }
    const auto error = result.find("error");
    return error != result.end() && error->is_string() ? error->get<std::string>()
                                                       : "sway no lo aceptó";
}

} // namespace

std::string swayCombo(const std::string& stored) {
    const std::vector<std::string> parts = partsOf(stored);
    if (parts.empty()) {
        return "";
    }
    // sway writes modifiers by their group ("Ctrl"), other keys by their keysym; a combination
    // of modifiers only keeps its last one as the key.
    std::vector<std::string> modifiers;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto modifier = modifierOf(parts[i]);
        if (!modifier) {
            keys.push_back(isButton(parts[i]) ? "button" + parts[i].substr(6) : parts[i]);
        } else if (i + 1 == parts.size() && keys.empty()) {
            keys.push_back(parts[i]);
        } else if (std::find(modifiers.begin(), modifiers.end(), *modifier) == modifiers.end()) {
            modifiers.emplace_back(*modifier);
        }
    }
    std::string combo;
    for (const std::string& part : modifiers) {
        combo += part + "+";
    }
    for (const std::string& key : keys) {
        combo += key + "+";
    }
    combo.pop_back();
    return combo;
}

std::vector<std::string> swayBindCommands(const std::string& combo, const std::string& executable) {
    // A side button binds over windows too, not only over their title bars.
    const std::string where = combo.find("button") != std::string::npos ? "--whole-window " : "";
    const std::string program = commandWord(executable);
    return {"bindsym --no-repeat " + where + combo + " exec " + program + " --key press",
            "bindsym --release " + where + combo + " exec " + program + " --key release"};
}

std::vector<std::string> swayVozmoBindings(const std::string& config) {
    std::vector<std::string> found;
    std::istringstream lines(config);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != "bindsym") {
            continue;
        }
        std::string flags;
        std::string combo;
        while (words >> word) {
            if (word.rfind("--", 0) != 0) {
                combo = word;
                break;
            }
            // The flags that tell one binding of a combination from another.
            if (word == "--release" || word == "--whole-window" || word == "--border" ||
                word == "--exclude-titlebar" || word == "--locked") {
                flags += word + " ";
            }
        }
        const std::string rest =
            line.substr(std::min(line.size(), line.find(combo) + combo.size()));
        // Variables ($mod) are the configuration's own: sway no longer knows them at run time.
        if (combo.empty() || combo.find('$') != std::string::npos ||
            rest.find("--key") == std::string::npos) {
            continue;
        }
        const std::string binding = flags + combo;
        if (std::find(found.begin(), found.end(), binding) == found.end()) {
            found.push_back(binding);
        }
    }
    return found;
}

KeyBinding bindSwayKey(const std::string& socketPath, const std::string& stored,
                       const std::string& previous, const std::string& executable) {
    KeyBinding binding;
    const std::string combo = swayCombo(stored);
    if (combo.empty()) {
        binding.message = "sway no puede asignar esa tecla.";
        return binding;
    }
    const std::vector<std::string> commands = swayBindCommands(combo, executable);
    for (const std::string& command : commands) {
        if (const std::string error = runCommand(socketPath, command); !error.empty()) {
            log("sway no asignó la tecla (" + command + "): " + error);
            binding.message = "sway no aceptó " + combo + ": " + error + ".";
            if (&command != &commands.front()) {
                runCommand(socketPath, "unbindsym " + combo);
            }
            return binding;
        }
        log("sway asigna: " + command);
    }
    binding.bound = true;

    // The bindings the new ones replace: the previous key's, and those of the configuration.
    std::vector<std::string> old;
    const std::string previousCombo = swayCombo(previous);
    if (!previousCombo.empty() && previousCombo != combo) {
        for (const std::string& command : swayBindCommands(previousCombo, executable)) {
            // "bindsym --no-repeat [--whole-window] COMBO exec…" → "[--release] [--whole-window]
            // COMBO"
            const bool release = command.find("--release") != std::string::npos;
            const bool whole = command.find("--whole-window") != std::string::npos;
            old.push_back(std::string(release ? "--release " : "") +
                          (whole ? "--whole-window " : "") + previousCombo);
        }
    }
    if (const auto config = swayRequest(socketPath, kSwayGetConfig)) {
        const auto reply = nlohmann::json::parse(*config, nullptr, false);
        if (reply.is_object() && reply.contains("config") && reply["config"].is_string()) {
            for (const std::string& found : swayVozmoBindings(reply["config"].get<std::string>())) {
                if (std::find(old.begin(), old.end(), found) == old.end()) {
                    old.push_back(found);
                }
            }
        }
    }
    for (const std::string& bindingText : old) {
        const std::string plain = bindingText.substr(bindingText.rfind(' ') + 1);
        if (plain == combo) {
            continue; // the new binding replaced it already
        }
        const std::string error = runCommand(socketPath, "unbindsym " + bindingText);
        log("sway quita " + bindingText + (error.empty() ? "" : " (" + error + ")"));
    }

    // sway runs them from the configuration at the next start only when they are written there.
    binding.linesToCopy = swayBindCommands(combo, "vozmo");
    binding.message = "sway ya la usa. Para que siga en la próxima sesión, pon estas dos líneas "
                      "en ~/.config/sway/config en lugar de las de vozmo --key que tengas:";
    return binding;
}

} // namespace vozmo
