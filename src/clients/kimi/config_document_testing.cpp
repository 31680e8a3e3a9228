#include "clients/kimi/config_document_testing.h"

#include "clients/kimi/config_document.h"

namespace quvix::clients::kimi {

void reset_kimi_config_lock_for_tests() {
    auto& state = detail::kimi_config_lock_state();
    std::lock_guard lock(state.mutex);
    state.poisoned = false;
}

} // namespace quvix::clients::kimi
