/*
 * Asks for the scrub of Gemini credentials in the common configuration and logs a failure as a
 * warning, so the caller receives no error.
 */
#include "clients/gemini/startup.h"

#include <spdlog/spdlog.h>

#include "clients/gemini/gemini_scrub.h"
#include "core/log/logging.h"

namespace quvix::clients::gemini {

void scrub_leaked_common_config_credentials(const app::AppState& state) {
    if (auto scrubbed = scrub_gemini_common_config_credentials(state); !scrubbed)
        core::log::log_target("quvix_lib")->warn("清理 Gemini 通用配置泄漏凭据失败: {}", scrubbed.error().display());
}

} // namespace quvix::clients::gemini
