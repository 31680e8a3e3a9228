/*
 * Finds the address for a reachability check in a provider's JSON settings. Both string lookups go
 * through one pointer lookup that turns every failure into null, so a malformed or absent place
 * counts as holding nothing.
 */
#include "clients/shared/reachability.h"

#include "core/text/unicode.h"

namespace quvix::clients::shared {

AppError reachability_missing_base_url() { return AppError::message("Missing base_url"); }

AppError reachability_official_provider() {
    return AppError::message("Official providers do not expose a reachability-check target");
}

const Json* reachability_at(const Json& root, const char* pointer) {
    try {
        const Json::json_pointer p(pointer);
        // Tested first so that an absent place is an ordinary null; the catch handles pointers
        // that do not parse, such as "a/b" without its leading slash.
        if (!root.contains(p)) return nullptr;
        return &root.at(p);
    } catch (const std::exception&) {
        return nullptr;
    }
}

Result<std::string> reachability_first_string(const Json& root, std::initializer_list<const char*> pointers) {
    return reachability_first_string(root, std::span<const char* const>(pointers.begin(), pointers.size()));
}

Result<std::string> reachability_first_string(const Json& root, std::span<const char* const> pointers) {
    for (const char* p : pointers) {
        // With "/a", null, "/b" the last place is never read.
        if (!p) break;
        const Json* v = reachability_at(root, p);
        if (!v || !v->is_string()) continue;
        // Any white space, an ideographic blank pasted with the address too.
        std::string_view t = core::text::trim_white_space(v->get_ref<const std::string&>());
        // A blank string ends the search: with " " at the first place and an address at the
        // second, the result is still the error.
        if (t.empty()) return reachability_missing_base_url();
        return std::string(t);
    }
    return reachability_missing_base_url();
}

std::optional<std::string> reachability_non_blank(const Json& root, const char* pointer) {
    const Json* v = reachability_at(root, pointer);
    if (!v || !v->is_string()) return std::nullopt;
    // The same white space as the first-string lookup: a pasted ideographic blank is blank.
    std::string_view t = core::text::trim_white_space(v->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

} // namespace quvix::clients::shared
