#include "services/pricing_model_source.h"

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "database/dao/proxy_config.h"
#include "database/dao/settings.h"

namespace quvix::services::pricing {

namespace {
std::string pricing_setting_key(std::string_view app_type) { return fmt::format("pricing_model_source_{}", app_type); }
} // namespace

Result<std::string> parse_pricing_mode(std::string_view value) {
    std::string_view trimmed = core::text::trim_white_space(value);
    if (trimmed == "request" || trimmed == "response") return std::string(trimmed);
    return app_error_localized("error.invalidPricingMode", fmt::format("无效计费模式: {}", value),
                               fmt::format("Invalid pricing mode: {}", value));
}

Result<void> set_pricing_model_source(database::DatabaseHandle& db, std::string_view app_type, std::string_view value) {
    auto mode = TRY(parse_pricing_mode(value));
    return database::dao::write_setting(db, pricing_setting_key(app_type), mode);
}

Result<std::string> get_pricing_model_source(database::DatabaseHandle& db, std::string_view app_type) {
    if (auto stored = TRY(database::dao::read_setting(db, pricing_setting_key(app_type)))) return std::move(*stored);
    // Older databases kept the mode in a column of the per-app proxy settings.
    auto legacy = TRY(database::dao::read_proxy_config_pricing_model_source(db, app_type));
    return legacy ? std::move(*legacy) : std::string("response");
}

} // namespace quvix::services::pricing
