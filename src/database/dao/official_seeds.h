#pragma once
// The built-in official providers of five clients (the vendor's own sign-in card), and
// the unbinding of Codex providers from signed-out Codex accounts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "records/app_type.h"

namespace quvix::database::dao {

struct OfficialProviderSeed {
    std::string_view id;
    AppType app;
    std::string_view name;
    std::string_view website;
    std::string_view icon;
    std::string_view icon_color;
    std::string_view settings_json;
};

extern const std::array<OfficialProviderSeed, 5> OFFICIAL_PROVIDER_SEEDS;

bool is_official_seed_id(std::string_view id);
Result<bool> app_has_non_official_providers(DatabaseHandle& db, std::string_view app);
// True when the seed provider was inserted, false when that id already existed.
Result<bool> ensure_official_provider_seed(DatabaseHandle& db, std::string_view seed_id, AppType app);
// Once per database (guarded by `official_providers_seeded`); the number inserted.
Result<std::int64_t> seed_official_providers(DatabaseHandle& db);
// The ids of the Codex providers rewritten, in id order.
Result<std::vector<std::string>> unbind_codex_managed_account_providers(DatabaseHandle& db,
                                                                        const std::vector<std::string>& account_ids);

} // namespace quvix::database::dao
