#pragma once
// Signed-in Kimi accounts as official providers of Kimi Code: a provider table with no key of
// its own but an `oauth` reference to the account's stored credentials, the account's official
// models, and the two web services (search, fetch) Kimi Code reaches with the same
// credentials. Also the display names of such providers and the normalisation of their stored
// records.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::kimi {

// Fixed vendor addresses, used only to tell the account's region and its web site.
inline constexpr std::string_view kKimiInternationalApiHost = "api.moonshot.ai";
inline constexpr std::string_view kKimiInternationalWebsite = "https://platform.moonshot.ai";
inline constexpr std::string_view kKimiMainlandWebsite = "https://platform.moonshot.cn";

// Model key to the official model table, in the order the vendor lists them.
using KimiOfficialModels = std::vector<std::pair<std::string, Json>>;

// Writes the account's provider, models and services into `config.toml` of `home` and the
// credential text to `credential_path`, both or neither (under the configuration lock).
Result<void> apply_kimi_official_models(const std::filesystem::path& home, std::string_view provider_id,
                                        const std::filesystem::path& credential_path, std::string_view credential_text,
                                        std::string_view base_url, const Json& oauth, const KimiOfficialModels& models);
// Makes the signed-in account's provider current (under the configuration lock).
Result<void> use_kimi_account_provider(const std::filesystem::path& home, std::string_view provider_id);

std::string kimi_official_provider_label(std::string_view provider_id, const std::optional<std::string>& account_label);
void normalize_kimi_official_provider_record(Provider& provider, const std::optional<std::string>& account_label);

} // namespace quvix::clients::kimi
