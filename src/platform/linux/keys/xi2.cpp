#include "xi2.h"

#include <cstring>
#include <string_view>

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace vozmo::xi2 {

namespace {

// The first seven buttons are clicks and the wheel's steps.
constexpr int kFirstSideButton = 8;

} // namespace

std::string problemWith(Display* display, int* opcode) {
    if (display == nullptr) {
        return "no hay servidor X (DISPLAY no está disponible)";
    }
    int major = 0;
    int event = 0;
    int error = 0;
    if (!XQueryExtension(display, "XTEST", &major, &event, &error)) {
        return "el servidor X no ofrece XTEST";
    }
    if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error)) {
        return "el servidor X no ofrece XInput2";
    }
    // Announcing 2.2 gets raw events delivered to the root window whatever has the focus.
    int wantedMajor = 2;
    int wantedMinor = 2;
    if (XIQueryVersion(display, &wantedMajor, &wantedMinor) != Success || wantedMajor < 2) {
        return "el servidor X no ofrece XInput 2.0 o posterior";
    }
    return {};
}

bool rightAltIsAltGr(Display* display) {
    if (display == nullptr) {
        return false;
    }
    XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (xkb == nullptr) {
        return false;
    }
    bool altGr = false;
    // The physical right Alt key is the one XKB names RALT, whatever it types.
    if (XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names != nullptr &&
        xkb->names->keys != nullptr) {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            if (std::string_view(xkb->names->keys[code].name,
                                 strnlen(xkb->names->keys[code].name, XkbKeyNameLength)) ==
                "RALT") {
                altGr = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0) ==
                        XK_ISO_Level3_Shift;
                break;
            }
        }
        XkbFreeNames(xkb, XkbKeyNamesMask, True);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return altGr;
}

KeySym keysymOf(Display* display, int keycode) {
    int perKeycode = 0;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &perKeycode);
    KeySym sym = NoSymbol;
    for (int i = 0; syms != nullptr && i < perKeycode && sym == NoSymbol; ++i) {
        sym = syms[i];
    }
    if (syms != nullptr) {
        XFree(syms);
    }
    return sym;
}

std::string nameOf(KeySym sym) {
    const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
    return name != nullptr ? name : "";
}

std::string buttonName(int button) {
    return "Button" + std::to_string(button);
}

void selectRawEvents(Display* display) {
    XIEventMask mask{};
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
}

std::optional<RawInput> rawInput(Display* display, XEvent& event, int opcode) {
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode ||
        !XGetEventData(display, cookie)) {
        return std::nullopt;
    }
    const int type = cookie->evtype;
    const int detail = static_cast<const XIRawEvent*>(cookie->data)->detail;
    XFreeEventData(display, cookie);
    switch (type) {
    case XI_RawKeyPress:
    case XI_RawKeyRelease:
        return RawInput{detail, false, type == XI_RawKeyPress};
    case XI_RawButtonPress:
    case XI_RawButtonRelease:
        if (detail < kFirstSideButton) {
            return std::nullopt;
        }
        return RawInput{detail, true, type == XI_RawButtonPress};
    default:
        return std::nullopt;
    }
}

} // namespace vozmo::xi2
