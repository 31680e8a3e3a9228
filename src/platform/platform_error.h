#pragma once
// Errors of the platform layer are ordinary AppErrors; a facility that the running OS
// does not offer answers with this one, typed so callers can tell it apart.

#include <string_view>

#include "core/result.h"

namespace quvix::platform {

inline constexpr std::string_view kNotSupportedKey = "platform.not_supported";

// "<facility> is not supported on this platform"
AppError not_supported(std::string_view facility);
// The same with the facility named in Chinese for the Chinese half, so that neither half
// mixes the two languages.
AppError not_supported(std::string_view zh_facility, std::string_view en_facility);
bool is_not_supported(const AppError& error);

} // namespace quvix::platform
