#include "clients/claude/local_endpoint.h"

#include <string_view>

#include "clients/claude/paths.h"
#include "config/atomic_write.h"
#include "format/jsonc_document.h"
#include "network/url.h"

namespace quvix::clients::claude {
namespace {

constexpr std::string_view kLocalEndpointPlaceholder = "RJDSB_TDPZOWF";

// Only the three spellings the local proxy ever wrote count, whatever the scheme and port.
bool local_endpoint_is_loopback_url(const Json& value) {
    if (!value.is_string()) return false;
    auto url = network::parse_url(value.get_ref<const std::string&>());
    if (!url) return false;
    return url->host == "127.0.0.1" || url->host == "localhost" || url->host == "[::1]";
}

} // namespace

Result<void> scrub_claude_local_endpoint(Json value) {
    if (value.is_object())
        if (auto env = value.find("env"); env != value.end() && env->is_object()) {
            for (const char* key : {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY"})
                if (auto found = env->find(key); found != env->end() && found->is_string() &&
                                                 found->get_ref<const std::string&>() == kLocalEndpointPlaceholder)
                    env->erase(found);
            if (auto base = env->find("ANTHROPIC_BASE_URL");
                base != env->end() && local_endpoint_is_loopback_url(*base))
                env->erase(base);
        }
    const auto path = claude::resolve_claude_settings_path();
    if (auto text = config::read_utf8_file(path))
        if (auto document = format::jsonc::parse_jsonc_document(*text))
            if (auto edited = format::jsonc::edit_jsonc_document_root(*document, value)) {
                if (!*edited) return {};
                return config::write_file_atomic(path, TRY(format::jsonc::serialize_jsonc_checked(*document)));
            }
    return config::write_json_file_sorted(path, value);
}

} // namespace quvix::clients::claude
