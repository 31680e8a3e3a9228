#pragma once
// A freshly built group provider's settings merged into the settings stored for it, the model
// sync, and the read-only checks the group switch makes on a client's live settings. The
// per-client rules are the clients' (clients/quvix_group_target.h); these pick the client.

#include <optional>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"
#include "services/quvix_console/groups.h"

namespace quvix::services::quvix_groups {

Result<void> merge_quvix_group_settings(AppType app, Json& stored, const Json& fresh);
Result<void> sync_quvix_group_models(AppType app, Json& target, const Json& fresh);

// True when the client runs no model, or one of the group's (an empty model list admits any).
bool is_live_model_in_quvix_group(AppType app, const Json* live, const quvix_console::QuvixGroup& group);
bool is_claude_openai_model_mapped(AppType app, const Json* live, const quvix_console::QuvixGroup& group);
bool live_settings_use_key(AppType app, Json live, std::string_view key);

} // namespace quvix::services::quvix_groups
