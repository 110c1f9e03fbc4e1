// Opening a web address in the user's browser, as the desktop does it (xdg-open), without a
// shell in between.
#pragma once

#include <string>

namespace platform {

// Only http:// and https:// addresses are opened. False when the opener could not be started.
bool OpenUrl(const std::string& url);

}  // namespace platform
