#pragma once
// Antigravity's cards: started from a terminal with a key profile, never switched to or written
// into the client's files. They hold Gemini's settings form.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "clients/session_store.h"
#include "clients/switch_result.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::agy {

// "Antigravity 的卡片不需要启用，用「打开终端」启动即可"
Result<SwitchResult> refuse_agy_switch(const app::AppState& state, const std::string& id);
// Gemini's variable when set; Antigravity otherwise talks to Google's API.
Result<std::string> agy_reachability_target(const Json& settings, const Json& meta);
// Gemini's check.
Result<void> validate_agy_card(const Provider& provider);
// The client's file never holds a key or endpoint: only a model makes it worth a card.
Result<std::optional<Json>> read_agy_settings_for_import();

SessionRecord agy_session_record();

} // namespace quvix::clients::agy
