#include "shell/second_launch.h"

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "shell/main_window.h"

namespace quvix::shell {

void on_second_launch(const platform::SecondLaunch& launch, WindowControlSlot& window_slot,
                      DeepLinkIntakeSlot& intake) {
    auto log = core::log::log_target("quvix_lib");
    log->info("=== Single Instance Callback Triggered ===");
    log->debug("Args count: {}", launch.args.size());
    for (std::size_t i = 0; i < launch.args.size(); ++i)
        log->debug("  arg[{}]: {}", i, network::redact_url_for_log(launch.args[i], {}));
    // The window comes back first, so that the page it loads is there for the link.
    intake.restore_from_lightweight();
    if (!intake.handle_args(launch.args, false, "single_instance args"))
        log->info("ℹ No deep link URL found in args (this is expected on macOS when launched via system)");
    window_slot.post([](platform::NativeWindowHost& host) { show_main_window(host); });
}

} // namespace quvix::shell
