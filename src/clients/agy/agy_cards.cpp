#include "clients/agy/agy_cards.h"

#include "clients/agy/agy_config.h"
#include "clients/agy/sessions.h"
#include "clients/provider_live.h"
#include "clients/shared/reachability.h"
#include "network/endpoints.h"

namespace quvix::clients::agy {

Result<SwitchResult> refuse_agy_switch(const app::AppState&, const std::string&) {
    return switch_refusal("agy", "Antigravity 的卡片不需要启用，用「打开终端」启动即可",
                          "Antigravity cards are not enabled; use Open terminal to start one");
}

Result<std::string> agy_reachability_target(const Json& settings, const Json&) {
    auto base = shared::reachability_first_string(settings, {"/env/GOOGLE_GEMINI_BASE_URL"});
    if (base) return base;
    return network::vendor_endpoints().google_api_base;
}

Result<void> validate_agy_card(const Provider& provider) {
    return provider_live_of(AppType::Gemini).validate_settings(provider);
}

Result<std::optional<Json>> read_agy_settings_for_import() {
    Json settings = TRY(read_agy_live_config());
    if (!agy_settings_has_provider_values(settings)) return std::optional<Json>();
    return std::optional<Json>(std::move(settings));
}

SessionRecord agy_session_record() {
    return {.provider_id = "agy",
            .roots = agy_session_roots,
            .scan = scan_reporting_nothing<scan_agy_sessions>,
            .load = load_agy_session_messages,
            .delete_hint = "Delete this session in Antigravity to keep its binary store and summaries consistent"};
}

} // namespace quvix::clients::agy
