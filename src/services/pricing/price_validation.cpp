#include "services/pricing/price_validation.h"

#include <fmt/format.h>

#include "core/text/unicode.h"

namespace quvix::services::pricing {

namespace {
// The most significant digits an exact 96-bit decimal holds.
constexpr std::size_t kMaxPriceDigits = 28;
} // namespace

std::string decimal_text_problem(std::string_view text) {
    std::string_view s = text;
    if (s.empty()) return "empty text";
    if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
    // Digits, then optionally a point followed by more digits: ".5" and "7." are not prices.
    bool point = false;
    std::size_t whole_digits = 0, fraction_digits = 0, significant = 0;
    for (char c : s) {
        if (c == '.') {
            if (point) return "more than one decimal point";
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return fmt::format("invalid character '{}'", c);
        ++(point ? fraction_digits : whole_digits);
        if (significant > 0 || c != '0') ++significant;
    }
    if (whole_digits == 0 && fraction_digits == 0) return "no digits";
    if (whole_digits == 0) return "no digits before the decimal point";
    if (point && fraction_digits == 0) return "no digits after the decimal point";
    if (significant > kMaxPriceDigits) return "too many significant digits";
    return {};
}

Result<std::string> parse_price_per_million(std::string_view field, std::string_view text) {
    const std::string_view trimmed = core::text::trim_white_space(text);
    if (auto problem = decimal_text_problem(trimmed); !problem.empty())
        return app_error_localized("usage.invalidPrice", fmt::format("{} 价格无效: {} - {}", field, trimmed, problem),
                                   fmt::format("{} price is invalid: {} - {}", field, trimmed, problem));
    // "-0" and "-0.00" are zero, which is allowed.
    const bool negative = trimmed.front() == '-' && trimmed.find_first_of("123456789") != std::string_view::npos;
    if (negative)
        return app_error_localized("usage.invalidPrice", fmt::format("{} 价格必须为非负数: {}", field, trimmed),
                                   fmt::format("{} price must be non-negative: {}", field, trimmed));
    return std::string(trimmed);
}

Result<database::ModelPricingInfo> validate_model_pricing(const database::ModelPricingInfo& entry) {
    database::ModelPricingInfo out;
    out.modelId = std::string(core::text::trim_white_space(entry.modelId));
    if (out.modelId.empty())
        return app_error_localized("usage.modelIdRequired", "模型 ID 不能为空", "Model ID is required");
    out.displayName = std::string(core::text::trim_white_space(entry.displayName));
    if (out.displayName.empty())
        return app_error_localized("usage.displayNameRequired", "显示名称不能为空", "Display name is required");
    out.inputCostPerMillion = TRY(parse_price_per_million("input_cost", entry.inputCostPerMillion));
    out.outputCostPerMillion = TRY(parse_price_per_million("output_cost", entry.outputCostPerMillion));
    out.cacheReadCostPerMillion = TRY(parse_price_per_million("cache_read_cost", entry.cacheReadCostPerMillion));
    out.cacheCreationCostPerMillion =
        TRY(parse_price_per_million("cache_creation_cost", entry.cacheCreationCostPerMillion));
    return out;
}

} // namespace quvix::services::pricing
