#include "clients/omp/omp_link.h"

#include "clients/link_import.h"
#include "clients/omp/omp_files.h"
#include "core/text/unicode.h"

namespace quvix::clients::omp {

namespace {

bool omp_looks_like_env_name(std::string_view value) {
    if (value.empty() || !((value[0] >= 'A' && value[0] <= 'Z') || value[0] == '_')) return false;
    for (char c : value)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

} // namespace

bool omp_expands_link_value(std::string_view field, std::string_view value) {
    if (field == "apiKey") {
        if (omp_looks_like_env_name(value) || core::text::trim_white_space(value).starts_with('!')) return true;
        if (resolve_omp_config_value(value) != value) return true;
    }
    return has_expansion_syntax(value, false);
}

} // namespace quvix::clients::omp
