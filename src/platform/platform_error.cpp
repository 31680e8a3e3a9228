#include "platform/platform_error.h"

#include <fmt/format.h>

namespace quvix::platform {

AppError not_supported(std::string_view facility) { return not_supported(facility, facility); }

AppError not_supported(std::string_view zh_facility, std::string_view en_facility) {
    auto en = fmt::format("{} is not supported on this platform", en_facility);
    auto zh = fmt::format("当前平台不支持{}", zh_facility);
    return AppError::localized(kNotSupportedKey, zh, en);
}

bool is_not_supported(const AppError& error) {
    return error.kind() == AppError::Kind::Localized && error.key() == kNotSupportedKey;
}

} // namespace quvix::platform
