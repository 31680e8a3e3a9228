#include "clients/gemini/live_provider.h"

#include <system_error>

#include "clients/gemini/gemini_apply.h"
#include "clients/gemini/gemini_env.h"
#include "clients/gemini/paths.h"
#include "clients/shared/gemini_settings_shape.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/module_support.h"

namespace quvix::clients::gemini {

namespace {

Result<Json> gemini_live_value(bool for_import) {
    if (!shared::live_path_present(get_gemini_env_path())) {
        if (for_import)
            return AppError::localized("gemini.live.missing", "Gemini 配置文件不存在",
                                       "Gemini configuration file is missing");
        return AppError::localized("gemini.env.missing", "Gemini .env 文件不存在", "Gemini .env file not found");
    }
    Json converted = gemini_env_to_settings_json(TRY(read_gemini_env_file()));
    Json env = Json::object();
    if (auto found = converted.find("env"); found != converted.end()) env = std::move(*found);
    Json config = Json::object();
    const std::filesystem::path settings_path = get_gemini_settings_path();
    std::error_code ec;
    const bool settings_present =
        for_import ? shared::live_path_present(settings_path) : std::filesystem::exists(settings_path, ec);
    if (settings_present) config = TRY(read_gemini_settings(settings_path));
    Json out = Json::object();
    out["env"] = std::move(env);
    out["config"] = std::move(config);
    return out;
}

} // namespace

Result<void> gemini_merge_link_config(LinkProviderFields& fields, const Json& config) {
    shared::merge_gemini_env(fields, config);
    return {};
}

Result<Json> build_gemini_link_settings(const LinkSettingsInput& input) {
    Json settings = Json::object();
    settings["env"] = shared::gemini_link_env(input.fields, input.first_endpoint);
    return settings;
}

std::vector<std::filesystem::path> gemini_live_file_paths() {
    return {get_gemini_env_path(), get_gemini_settings_path()};
}

Result<Json> read_gemini_live_settings() { return gemini_live_value(false); }

Result<std::optional<Json>> read_gemini_live_for_import() { return std::optional<Json>(TRY(gemini_live_value(true))); }

Result<void> validate_gemini_provider(const Provider& provider) {
    return shared::validate_gemini_settings_json(provider.settingsConfig);
}

std::optional<ResetFiles> gemini_reset_files() {
    return ResetFiles{"gemini-official", {get_gemini_env_path(), get_gemini_settings_path()}};
}

bool gemini_reads_environment_variable(std::string_view name) {
    return name.starts_with("GEMINI") || name.starts_with("GOOGLE_GEMINI");
}

Result<void> write_gemini_live(const app::AppState& state, const Provider*, const Provider& provider,
                               LiveWriteMode mode) {
    return mode == LiveWriteMode::Switch ? switch_gemini_provider(state, provider)
                                         : apply_gemini_provider(state, provider);
}

} // namespace quvix::clients::gemini
