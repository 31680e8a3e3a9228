#pragma once
// The checks every model price passes before it reaches the pricing file or the price
// table, whether the user typed it or it was read back from the file. Prices stay text:
// the checked form is the typed text less its surrounding white space, never re-formatted.

#include <string>
#include <string_view>

#include "core/result.h"
#include "database/model_pricing_record.h"

namespace quvix::services::pricing {

// Why `text` is not a plain decimal number (optional sign, digits, optional point and
// fraction digits, no exponent, at most 28 significant digits); empty when it is one.
std::string decimal_text_problem(std::string_view text);

// The trimmed price, or `usage.invalidPrice` naming `field` ("input_cost" ...) and the text.
Result<std::string> parse_price_per_million(std::string_view field, std::string_view text);

// The entry with every text trimmed, or the localized error of the first failed check:
// `usage.modelIdRequired`, `usage.displayNameRequired`, then the four prices in order.
Result<database::ModelPricingInfo> validate_model_pricing(const database::ModelPricingInfo& entry);

} // namespace quvix::services::pricing
