#include "platform/registry.h"

#include "platform/platform_error.h"

namespace quvix::platform {

Result<std::optional<std::uint32_t>> registry_read_dword(RegistryHive, std::string_view, std::string_view) {
    return not_supported("The Windows registry");
}

Result<std::optional<std::string>> registry_read_string(RegistryHive, std::string_view, std::string_view) {
    return not_supported("The Windows registry");
}

} // namespace quvix::platform
