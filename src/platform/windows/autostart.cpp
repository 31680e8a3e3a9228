#include "platform/autostart.h"

namespace quvix::platform {

std::expected<void, IoError> enable_autostart(const AutostartEntry& entry) {
    return run_key::enable(system_registry(), entry);
}
std::expected<void, IoError> disable_autostart(const AutostartEntry& entry) {
    return run_key::disable(system_registry(), entry);
}
std::expected<bool, IoError> autostart_enabled(const AutostartEntry& entry) {
    return run_key::enabled(system_registry(), entry);
}

} // namespace quvix::platform
