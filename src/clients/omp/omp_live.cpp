#include "clients/omp/omp_live.h"

#include "clients/omp/omp_entries.h"
#include "clients/omp/omp_files.h"
#include "clients/omp/omp_models.h"
#include "clients/omp/paths.h"
#include "clients/predicates.h"

namespace quvix::clients::omp {

std::vector<std::filesystem::path> omp_live_files() {
    std::vector<std::filesystem::path> files;
    if (auto models = get_omp_models_file_path()) files.push_back(std::move(*models));
    return files;
}

Result<bool> omp_live_holds(const std::string& id) { return TRY(read_omp_live_providers()).contains(id); }

Result<void> validate_omp_provider(const Provider& provider) {
    return validate_omp_provider_entry(provider.id, provider.settingsConfig);
}

Result<Json> refuse_omp_live_read() {
    return AppError::invalid_input("Oh My Pi providers are read from Oh My Pi's native models file");
}

Result<void> refuse_omp_live_apply(const app::AppState&, const Provider&) {
    return AppError::invalid_input("Oh My Pi providers use the Oh My Pi provider service");
}

std::pair<std::string, std::string> omp_endpoint_and_key(const Json& settings) {
    return {pi_style_base_url(settings), resolve_omp_config_value(settings_string_at(settings, "apiKey"))};
}

Result<std::string> omp_reachability_target(const Json& settings, const Json&) {
    return get_omp_provider_base_url(settings);
}

} // namespace quvix::clients::omp
