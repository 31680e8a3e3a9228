#include "services/signin/codex/codex_oauth_manager.h"

namespace quvix::services::signin::codex {
class CodexCallbackServer {};
void shutdown_codex_callback_server(CodexCallbackServer&) {}
} // namespace quvix::services::signin::codex
