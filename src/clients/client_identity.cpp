#include "clients/client.h"

#include "clients/shared/folder_status.h"

namespace quvix::clients {

Result<FolderStatus> identity_config_status(const ClientIdentity& identity) {
    if (identity.config_status) return identity.config_status();
    if (!identity.status_file || !identity.config_dir)
        return AppError::message("This client names no configuration folder");
    if (identity.status_shows_file) {
        std::filesystem::path file = TRY(identity.status_file());
        return shared::folder_status_of(file, file);
    }
    std::filesystem::path dir = TRY(identity.config_dir());
    std::filesystem::path file = TRY(identity.status_file());
    return shared::folder_status_of(file, dir);
}

} // namespace quvix::clients
