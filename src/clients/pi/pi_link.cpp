#include "clients/pi/pi_link.h"

#include "clients/link_import.h"
#include "core/text/unicode.h"

namespace quvix::clients::pi {

bool pi_expands_link_value(std::string_view field, std::string_view value) {
    if (field == "apiKey" && core::text::trim_white_space(value).starts_with('!')) return true;
    return has_expansion_syntax(value, true);
}

} // namespace quvix::clients::pi
