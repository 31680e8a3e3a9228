#include "clients/client.h"

#include <fmt/format.h>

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

Result<std::unique_ptr<LockedPromptFile>> ClientModule::lock_prompt_file() const {
    return AppError::message(fmt::format("{} has no revision-checked prompt file", label()));
}

} // namespace quvix::clients
