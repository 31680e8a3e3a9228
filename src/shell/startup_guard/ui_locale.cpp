#include "shell/startup_guard/ui_locale.h"

#include <string_view>

#include "platform/known_folders.h"
#include "platform/locale.h"

namespace quvix::shell::startup_guard {

namespace {

bool is_zh(std::string_view code) {
    return code.size() == 2 && (code[0] == 'z' || code[0] == 'Z') && (code[1] == 'h' || code[1] == 'H');
}

} // namespace

bool detect_ui_locale() {
    auto languages = platform::preferred_ui_languages();
    if (!languages.empty()) {
        std::string_view first = languages.front();
        if (first.size() >= 2 && is_zh(first.substr(0, 2))) return true;
    }
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
        auto value = platform::env_var_strict(name);
        if (!value) continue;
        std::string_view text = *value;
        return is_zh(text.substr(0, text.find_first_of("-_.@")));
    }
    return false;
}

} // namespace quvix::shell::startup_guard
