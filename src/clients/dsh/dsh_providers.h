#pragma once
// DeepSeek Harness providers: reading them from the profiles' `llm-pi-ai` overrides into the
// provider settings the catalogue stores (`settingsConfig` of app `dsh`), validating settings,
// building the entry DeepSeek Harness reads (an inline API key moves into `.credentials.yaml`
// as a named reference), putting that entry into one patch text, and the checks a write runs
// first so that nothing the user changed in DeepSeek Harness is overwritten silently.
//
// Settings value of one provider (JSON): the entry's own keys, then `name` (the entry's
// `displayName`, else the key), `options` {`baseURL`, `apiKey` resolved through the
// credential reference, `headers`} and `models` keyed by model id, each with `limit`
// {`context`, `output`}, and `reasoning` / `modalities` when the model says so.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/dsh/dsh_yaml.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::dsh {

// ---- reading ----

// Provider key -> settings value of every readable profile, the active profile's copy first.
Result<Json> read_dsh_live_providers();
// `{off: null, high: "high", max: "max"}` for DeepSeek V4 model ids, else none.
std::optional<Json> default_dsh_reasoning_efforts(std::string_view model_id);

// ---- writing one entry ----

Result<void> validate_dsh_provider_settings(std::string_view id, const Json& settings);

struct DshProviderEntry {
    std::string credentials_text; // unchanged unless a reference was added
    Json entry;
};
Result<DshProviderEntry> build_dsh_provider_entry(std::string_view id, const Json& settings,
                                                  std::string_view credentials_text);
// Inserts or replaces (entry given) or removes (none) provider `id` in one patch text; with
// `must_be_new` an id already there is a conflict.
Result<std::string> apply_dsh_provider_entry(std::string_view patch_text, std::string_view id,
                                             const std::optional<Json>& entry, bool must_be_new);
// The `headless` profile enables the credentials plugin once a provider key lives in the
// credential document; other profiles and an existing `credentials` entry stay as they are.
Result<std::string> ensure_dsh_headless_credentials_plugin(const std::filesystem::path& patch_path,
                                                           std::string_view patch_text, const Json& entry,
                                                           std::string_view credentials_text);

// ---- checks before a write ----

Result<std::optional<YamlValue>> find_dsh_provider_in_patch(std::string_view patch_text, std::string_view id);
Result<void> check_dsh_providers_not_shadowed(const std::filesystem::path& home_patch_path);
std::size_t find_active_dsh_profile_index(const std::vector<std::filesystem::path>& patch_paths);
Result<void> check_dsh_provider_key_free(const std::vector<std::filesystem::path>& patch_paths,
                                         const std::vector<std::string>& texts, std::string_view id);
Result<void> check_dsh_provider_not_diverged(const std::vector<std::filesystem::path>& patch_paths,
                                             std::size_t active_index, const std::vector<std::string>& texts,
                                             std::string_view id);
Result<bool> dsh_provider_exists_in_profiles(std::string_view id);
// The provider service's name for the same question.
inline Result<bool> dsh_provider_exists(std::string_view id) { return dsh_provider_exists_in_profiles(id); }

} // namespace quvix::clients::dsh
