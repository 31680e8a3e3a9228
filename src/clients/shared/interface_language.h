#pragma once
// The page's language as the user sees it: the settings' language when one is set, else the
// one the system locale gives. The tray, which owns that rule, lives above the clients; a
// client's sign-in reaches it through this state, which set-up registers before the clients'
// sign-in states.

#include <functional>
#include <string>

namespace quvix::clients::shared {

struct InterfaceLanguage {
    // A code such as "zh", "zh-TW", "en", "ja".
    std::function<std::string()> current;
};

} // namespace quvix::clients::shared
