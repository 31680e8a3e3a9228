#pragma once
// Shortest round-trip digits of a float, shared by the JSON writer and the reading-error
// texts (which lay the same digits out differently).

#include <string>

namespace quvix::core::codec::detail {

struct ShortestDecimal {
    bool negative = false;
    std::string digits; // significant digits, no leading zero ("15" for 1.5; "0" for zero)
    int exponent = 0;   // power of ten of the first digit
};

ShortestDecimal shortest_decimal(double value);
// The writer's form: "1.0", "1.5", "1e20", "1.5e-7", "0.0001"; "null" when not finite.
std::string format_float_json(double value);

} // namespace quvix::core::codec::detail
