#pragma once
// The endpoint switch's edit of Gemini CLI's `.env`: the value of GOOGLE_GEMINI_BASE_URL moved to
// the chosen entry point of the maker's service, every other byte of the file kept.

#include <string>
#include <string_view>

#include "settings/app_settings.h"

namespace quvix::clients::gemini {

std::string rewrite_gemini_env_base_url(std::string_view text, settings::QuvixEndpoint endpoint);

} // namespace quvix::clients::gemini
