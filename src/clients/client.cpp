#include "clients/client.h"

#include <fmt/format.h>

#include "clients/shared/current_provider.h"

namespace quvix::clients {

AppError ClientModule::live_writes_not_supported() const {
    return AppError::message(fmt::format("{} live configuration writes are not supported yet", label()));
}

Result<void> ClientModule::write_live(const store::AppState&, const Provider*, const Provider&, LiveWriteMode) const {
    return live_writes_not_supported();
}

Result<void> ClientModule::apply_live(const store::AppState&, const Provider&) const {
    return live_writes_not_supported();
}

Result<void> ClientModule::remove_live(const store::AppState&, const std::string&) const {
    return live_writes_not_supported();
}

Result<SwitchResult> ClientModule::switch_category(const store::AppState&, const Provider&) const {
    return live_writes_not_supported();
}

Result<bool> ClientModule::live_file_holds(const std::string&, bool strict) const {
    // Every additive client reads its own files; one without a reader can only say so when
    // the answer matters.
    if (!additive() || !strict) return false;
    return AppError::message(fmt::format("{} providers are not supported yet", key()));
}

Result<bool> ClientModule::update_category(database::DatabaseHandle&, const Provider&) const {
    return live_writes_not_supported();
}

Result<std::string> ClientModule::current_provider_for_page(const store::AppState& state) const {
    if (!additive()) {
        auto id = TRY(services::provider::get_current_provider_for_app(state, app()));
        return id.value_or("");
    }
    // An additive client has no current provider of its own; a managed group card stands for
    // the provider the group deploys.
    auto current = TRY(services::provider::load_current_provider_record(state, app()));
    if (current && current->meta && current->meta->providerType == "quvix_group") return current->id;
    return std::string();
}

Result<void> ClientModule::add_stored_to_live(const store::AppState&, const std::string&) const {
    return AppError::invalid_input(fmt::format("{} adds providers through switch", key()));
}

} // namespace quvix::clients
