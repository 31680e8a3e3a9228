#include "clients/shared/prompt_file_path.h"

#include "clients/registry.h"

namespace quvix::clients::shared {

Result<std::filesystem::path> get_prompt_file_path(AppType app) {
    return clients::prompt_target_of(clients::client_module(app)).prompt_file_path();
}

} // namespace quvix::clients::shared
