#pragma once

#include "accessible_text.h"

#include <sys/types.h>

namespace vozmo {

// The focused text field through AT-SPI2 (libatspi over D-Bus). The field is found inside the
// application whose window is active: first with one Collection query for the focused object,
// then, for toolkits without Collection, by walking the visible part of its tree. Every D-Bus
// call has a short time limit and the whole search a limit of its own, so a frozen application
// costs a moment, not a hang. Used only on the thread that uses the accessibility bus.
class AtspiAccessibleText : public AccessibleText {
public:
    // `frontPid`: the process of the active window, 0 when it is not known.
    explicit AtspiAccessibleText(pid_t frontPid) : frontPid_(frontPid) {}
    std::optional<std::string> textBeforeInsertionPoint(int maxChars) override;

private:
    pid_t frontPid_;
};

} // namespace vozmo
