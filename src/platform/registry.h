#pragma once
// Reading values of the Windows registry. Only the current user's hive is needed (Internet
// Settings proxy, environment variables); other systems have no registry and answer every
// read with not_supported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace quvix::platform {

enum class RegistryHive : std::uint8_t { CurrentUser, LocalMachine };

// A DWORD value; nothing when the value is missing or is not a DWORD. The error is for a
// key that cannot be opened (or a system without a registry).
Result<std::optional<std::uint32_t>> registry_read_dword(RegistryHive hive, std::string_view key_path,
                                                         std::string_view value_name);
// A string value (REG_SZ or REG_EXPAND_SZ, unexpanded) in UTF-8; nothing when missing or of
// another type.
Result<std::optional<std::string>> registry_read_string(RegistryHive hive, std::string_view key_path,
                                                        std::string_view value_name);

} // namespace quvix::platform
