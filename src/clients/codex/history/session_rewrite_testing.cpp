#include "clients/codex/history/session_rewrite_testing.h"

#include <mutex>

#include "clients/codex/history/session_rewrite.h"

namespace quvix::clients::codex::history::testing {

void set_session_rewrite_interleave(std::function<void(const std::filesystem::path&)> hook) {
    auto& interleave = detail::session_rewrite_interleave();
    std::lock_guard lock(interleave.mutex);
    interleave.hook = std::move(hook);
}

} // namespace quvix::clients::codex::history::testing
