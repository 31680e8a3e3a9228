#pragma once
// Saving an edited provider: validate it, store it, and rewrite the client's live files when
// the provider is the one the client uses (switch apps) or sits in the client's own file
// (additive apps). Carries the rules for changing a provider's key, which matter where live
// files store each provider under its id: a key can change only while the provider has not
// been written there. Every check that can refuse runs before the first database write.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "core/result.h"
#include "format/toml/toml_edit.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::services::provider {

// The body of `update_provider`: an editor save with an unchanged id takes the editor path
// of its app; everything else the checked update.
Result<bool> update_provider_for_app(const app::AppState& state, AppType app,
                                     const std::optional<std::string>& original_id, Provider provider,
                                     const std::optional<format::toml::EditorSave>& editor_save);

// An update whose row was saved, and, when writing the client's files failed after that, the
// error of that write: the row holds the new value all the same.
struct ProviderUpdateOutcome {
    bool updated = false;
    std::optional<AppError> files_not_written;
};
// update_provider_for_app, telling a failure after the save from one that saved nothing.
Result<ProviderUpdateOutcome> update_provider_reporting(const app::AppState& state, AppType app,
                                                        const std::optional<std::string>& original_id,
                                                        Provider provider,
                                                        const std::optional<format::toml::EditorSave>& editor_save);

Result<bool> update_provider_checked(const app::AppState& state, AppType app,
                                     const std::optional<std::string>& original_id, Provider provider);

// Whether the app's live file holds an entry under `id` (false for switch apps). Strict: a
// read failure is returned; lenient: it counts as not in the file.
Result<bool> is_provider_in_live_config(AppType app, const std::string& id, bool strict);

} // namespace quvix::services::provider
