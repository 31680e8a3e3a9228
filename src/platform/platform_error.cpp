#include "platform/platform_error.h"

#include <fmt/format.h>

namespace quvix::platform {

AppError not_supported(std::string_view facility) {
    auto en = fmt::format("{} is not supported on this platform", facility);
    auto zh = fmt::format("当前平台不支持{}", facility);
    return AppError::localized(kNotSupportedKey, zh, en);
}

bool is_not_supported(const AppError& error) {
    return error.kind() == AppError::Kind::Localized && error.key() == kNotSupportedKey;
}

} // namespace quvix::platform
