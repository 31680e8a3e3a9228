#pragma once
// How a Gemini provider becomes Gemini CLI's `.env` (credentials, endpoint) and the owned
// values of its `settings.json` (auth type, model), written as one live operation; and the
// line-preserving `.env` reader and writer.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/json.h"
#include "live/live_operation.h"
#include "live/patch/live_document.h"
#include "result.h"

namespace quvix::live::gemini {

struct GeminiProjection {
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<Json> model;
    std::string auth_type;
};

struct DotenvPatch {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::pair<std::string, std::vector<std::string>>> remove_if_equal;
    std::vector<std::string> remove;
    std::function<bool(std::string_view)> owned_key;
};

std::optional<std::string> dotenv_line_key(std::string_view line);
std::string dotenv_line_value(std::string_view line);
std::vector<std::pair<std::string, std::string>> parse_dotenv_entries(std::string_view text);
LiveResult<std::string> apply_dotenv_patch(const DotenvPatch& patch, const std::string& path,
                                           const std::optional<Bytes>& current);

// One `env` entry that differs between two Gemini settings documents (provider-owned keys
// left out); a value that is not a string counts as none.
struct GeminiEnvChange {
    std::string key;
    std::optional<std::string> first;
    std::optional<std::string> second;
    bool operator==(const GeminiEnvChange&) const = default;
};
std::vector<GeminiEnvChange> gemini_env_changes(const Json& first, const Json& second);

Result<GeminiProjection> validate_gemini_provider_settings(const Json& settings, bool official);
GeminiProjection project_gemini_provider(const Json& settings, bool official);
DotenvPatch build_gemini_env_patch(const GeminiProjection& projection);
JsonPatch build_gemini_settings_patch(const GeminiProjection& projection);

LiveTransform gemini_env_transform(std::optional<DotenvPatch> patch);
LiveTransform gemini_settings_transform(std::optional<JsonPatch> patch);

Result<void> write_gemini_live_for_provider(const LiveCommitServices& services, const std::filesystem::path& engine_dir,
                                            const std::string& env_path, const std::string& settings_path,
                                            const std::string& op, const std::optional<GeminiProjection>& projection,
                                            const PendingTarget& target);

// "switch" when a provider id is given (the provider becomes current), else "apply".
Result<void> write_gemini_provider(const LiveCommitServices& services, const std::filesystem::path& engine_dir,
                                   const std::string& env_path, const std::string& settings_path, const Json& settings,
                                   bool official, const std::optional<std::string>& provider_id);

} // namespace quvix::live::gemini
