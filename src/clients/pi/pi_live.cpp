/*
 * Answers the generic live-file questions for Pi by passing them to the models-file and path
 * helpers, and turns down the generic read and apply with an error.
 */
#include "clients/pi/pi_live.h"

#include "clients/pi/paths.h"
#include "clients/pi/pi_models.h"

namespace quvix::clients::pi {

std::vector<std::filesystem::path> pi_live_files() {
    std::vector<std::filesystem::path> files;
    // A path that fails to resolve is left out without an error, so the list may hold two, one or
    // no entries.
    for (auto path : {pi_models_json_path(), pi_settings_json_path()})
        if (path) files.push_back(std::move(*path));
    return files;
}

Result<bool> pi_live_entries_hold(const std::string& id) { return TRY(read_pi_live_entries()).contains(id); }

Result<void> validate_pi_provider(const Provider& provider) {
    return validate_pi_provider_settings(provider.id, provider.settingsConfig);
}

Result<Json> refuse_pi_live_read() {
    return AppError::invalid_input("Pi providers are read from Pi's native models file");
}

Result<void> refuse_pi_live_apply(const app::AppState&, const Provider&) {
    return AppError::invalid_input("Pi providers use the Pi provider service");
}

} // namespace quvix::clients::pi
