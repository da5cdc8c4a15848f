// The chosen dictation key in sway's words, and the bindings of it a configuration holds.
#include "sway_key_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vozmo {
namespace {

TEST(SwayKeyBinding, CombinationsInSwayNotation) {
    struct Case {
        std::string stored;
        std::string combo;
    };
    const std::vector<Case> cases = {
        {"keys:F13", "F13"},
        {"keys:Control_R", "Control_R"},
        {"keys:Control_L+F13", "Ctrl+F13"},
        // Modifiers only: the last is the key, the others its modifiers.
        {"keys:Control_R+Shift_R", "Ctrl+Shift_R"},
        {"keys:Super_L+Alt_L+Pause", "Mod4+Mod1+Pause"},
        {"keys:Button9", "button9"},
        {"keys:Control_L+Button8", "Ctrl+button8"},
        {"ropt", "Alt_R"},
        {"fn", "XF86WakeUp"},
        {"keys:", ""},
        {"keys:F13;exec rm", ""},
        {"garbage", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(swayCombo(c.stored), c.combo) << c.stored;
    }
}

TEST(SwayKeyBinding, BindCommandsPressAndRelease) {
    EXPECT_EQ(swayBindCommands("F13", "/opt/vozmo/bin/vozmo"),
              (std::vector<std::string>{
                  "bindsym --no-repeat F13 exec /opt/vozmo/bin/vozmo --key press",
                  "bindsym --release F13 exec /opt/vozmo/bin/vozmo --key release"}));
    EXPECT_EQ(swayBindCommands("Ctrl+button9", "vozmo").front(),
              "bindsym --no-repeat --whole-window Ctrl+button9 exec vozmo --key press");
    // A path a shell would split or expand is left to PATH.
    EXPECT_EQ(swayBindCommands("F13", "/home/ana/mis programas/vozmo").front(),
              "bindsym --no-repeat F13 exec vozmo --key press");
    EXPECT_EQ(swayBindCommands("F13", "/tmp/$(reboot)").front(),
              "bindsym --no-repeat F13 exec vozmo --key press");
}

TEST(SwayKeyBinding, ConfigurationBindingsOfTheKeyCommand) {
    const std::string config = "set $mod Mod4\n"
                               "bindsym $mod+Return exec foot\n"
                               "bindsym --no-repeat F9 exec vozmo --key press\n"
                               "  bindsym --release F9 exec vozmo --key release\n"
                               "bindsym $mod+d exec vozmo --key toggle\n"
                               "bindsym --whole-window button8 exec /usr/bin/vozmo --key toggle\n"
                               "bindsym Pause exec vozmo --key press\n"
                               "bindsym Pause exec vozmo --key press\n"
                               "bindcode 191 exec vozmo --key press\n"
                               "# bindsym F10 exec vozmo --key press\n"
                               "bindsym F11 fullscreen toggle\n"
                               "bindsym";
    EXPECT_EQ(swayVozmoBindings(config),
              (std::vector<std::string>{"F9", "--release F9", "--whole-window button8", "Pause"}));
}

} // namespace
} // namespace vozmo
