#pragma once
// The user's interface languages, most preferred first (BCP-47 tags such as "zh-CN").

#include <string>
#include <vector>

namespace quvix::platform {

// Windows: GetUserPreferredUILanguages. Linux: none (the caller then reads LANG/LC_*).
std::vector<std::string> preferred_ui_languages();

} // namespace quvix::platform
