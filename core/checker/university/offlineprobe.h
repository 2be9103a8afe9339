// The system's answer to "is this computer offline?", from Qt's network
// information. Where no network-information backend exists the computer
// counts as online. Call on the user-interface thread.
#pragma once

#include <functional>

namespace university {

bool systemIsOffline();
// systemIsOffline as a probe for the search window.
std::function<bool()> systemOfflineProbe();

} // namespace university
