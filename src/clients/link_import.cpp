#include "clients/link_import.h"

namespace quvix::clients {

bool has_expansion_syntax(std::string_view value, bool shell_variables) {
    if (value.find("${") != std::string_view::npos || value.find("{env:") != std::string_view::npos ||
        value.find("{file:") != std::string_view::npos)
        return true;
    if (!shell_variables) return false;
    for (std::size_t i = value.find('$'); i != std::string_view::npos && i + 1 < value.size();
         i = value.find('$', i + 1)) {
        const char next = value[i + 1];
        if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '_') return true;
    }
    return false;
}

} // namespace quvix::clients
