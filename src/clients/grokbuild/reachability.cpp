#include "clients/grokbuild/reachability.h"

#include <toml++/toml.h>

#include "network/url.h"

namespace quvix::clients::grokbuild {

std::optional<std::string> grokbuild_entry_base_url(std::string_view config_text) {
    ::toml::table doc;
    try {
        doc = ::toml::parse(config_text);
    } catch (const ::toml::parse_error&) {
        return std::nullopt;
    }
    auto default_name = doc["models"]["default"].value<std::string>();
    if (!default_name) return std::nullopt;
    auto* entry = doc["model"][std::string(network::trim_ascii_ws(*default_name))].as_table();
    if (!entry) return std::nullopt;
    // An entry counts only when complete, as Grok Build itself requires it.
    for (const char* key : {"model", "base_url", "name", "api_backend"})
        if (!(*entry)[key].is_string()) return std::nullopt;
    if (!(*entry)["context_window"].is_integer()) return std::nullopt;
    std::string base = *(*entry)["base_url"].value<std::string>();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

} // namespace quvix::clients::grokbuild
