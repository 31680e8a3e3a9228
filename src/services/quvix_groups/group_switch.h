#pragma once
// Moving one client of this device to another of the account's groups: this device's key of
// the client moves on the console (confirmed by reading it back), the client's group provider
// is rebuilt for the new group and made current. When the local side fails, both sides are put
// back; when putting the key back fails too, the key is read once more and the message says in
// which group it really is.

#include <optional>
#include <string_view>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::services::quvix_groups {

// The web interface's switch and the tray's (which passes no preference).
Result<Json> run_quvix_managed_group_switch(const app::AppState& state, std::string_view app_id, std::int64_t group_id,
                                            std::optional<CodexAutoPreference> preference);

} // namespace quvix::services::quvix_groups
