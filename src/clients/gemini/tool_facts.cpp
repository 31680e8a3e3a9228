/*
 * Describes Gemini's command-line tool through a constant row of plain facts and two overrides for
 * what depends on the settings or on a provider. A launch is built in a fixed order: the
 * environment, then the settings file in the session's folder, then the variable that points at
 * that file. One constant object serves all callers.
 */
#include "clients/gemini/tool_facts.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "clients/shared/provider_launch_env.h"
#include "core/text/unicode.h"
#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::gemini {

namespace {

constexpr HomebrewOwner kGeminiBrewOwners[] = {{"/Cellar/", "gemini-cli"}};

// The plain facts of its tool.
constexpr ToolRow kGeminiToolRow{
    .display_name = "Gemini CLI",
    .npm_package = "@google/gemini-cli",
    .isolated_provider_session = true,
    .isolated_session_skips_approvals = true,
    .homebrew_owners = kGeminiBrewOwners,
    .skip_approvals_flag = "--approval-mode=yolo",
};

class GeminiToolFacts final : public ToolFacts {
  public:
    GeminiToolFacts() : ToolFacts(app_tool_id(AppType::Gemini), kGeminiToolRow) {}
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_gemini_config_dir_override();
    }
    // The provider's settings.json as the system settings of the session; its key as a variable.
    std::optional<std::expected<ProviderLaunch, std::string>> build_provider_launch(const Provider& provider,
                                                                                    const std::filesystem::path& folder,
                                                                                    bool own_folder) const override {
        const Json& settings = provider.settingsConfig;
        auto env = shared::collect_provider_env(settings, "api_key", "GEMINI_API_KEY");
        // The names are checked before anything is written, so a refused name leaves no settings
        // file behind.
        if (auto names = shared::check_env_names(env); !names) return std::unexpected(names.error());
        if (settings.is_object() && settings.contains("config") && settings["config"].is_object()) {
            // A folder made for this session takes the file directly, as folder/settings.json; a
            // folder shared with other content gets folder/gemini-home/settings.json instead.
            const auto path = (own_folder ? folder : folder / "gemini-home") / "settings.json";
            auto text = shared::terminal_config_json(settings["config"]);
            if (!text) return std::unexpected(fmt::format("序列化 Gemini 配置失败: {}", text.error()));
            if (auto w = shared::write_terminal_config_file(path, *text); !w) return std::unexpected(w.error());
            // Set after the write has succeeded, so the variable does not point at a file that
            // failed to be written. A provider without a config object launches with its
            // environment alone.
            shared::upsert_env_var(env, "GEMINI_CLI_SYSTEM_SETTINGS_PATH", core::text::path_to_utf8(path));
        }
        return ProviderLaunch{"gemini", {}, std::move(env), "Starting isolated client session"};
    }
};

} // namespace

const ToolFacts& tool_facts() {
    // Built on the first call and kept until the program ends, so the returned reference may be
    // stored.
    static const GeminiToolFacts facts;
    return facts;
}

} // namespace quvix::clients::gemini
