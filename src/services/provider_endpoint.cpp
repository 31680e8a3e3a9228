#include "services/provider_endpoint.h"

#include "core/text/unicode.h"

namespace quvix::services {

namespace {

// The value a pointer names, or null when it names nothing or is not a valid pointer.
const Json* resolve_pointer(const Json& root, std::string_view pointer) {
    try {
        Json::json_pointer ptr{std::string(pointer)};
        if (!root.contains(ptr)) return nullptr;
        return &root.at(ptr);
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

Result<std::string> base_url_from_pointers(const Json& settings_config, std::span<const std::string_view> pointers) {
    for (auto pointer : pointers) {
        const Json* value = resolve_pointer(settings_config, pointer);
        if (!value || !value->is_string()) continue;
        std::string_view trimmed = core::text::trim_white_space(value->get_ref<const std::string&>());
        if (trimmed.empty()) break;
        return std::string(trimmed);
    }
    return AppError::message("Missing base_url");
}

} // namespace quvix::services
