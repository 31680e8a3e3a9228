#include "records/provider_rules/neighbour_routines.h"

#include <map>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "core/text/ascii.h"
#include "network/form_query.h"

namespace quvix::records::provider_rules {

namespace {

// Byte length of the first `chars` Unicode scalar values of well-formed UTF-8.
std::size_t neighbour_prefix_bytes(std::string_view s, std::size_t chars) {
    std::size_t i = 0, seen = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == chars) break;
            ++seen;
        }
        ++i;
    }
    return i;
}

std::size_t neighbour_char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Keeps `keep` characters and adds "…" when the text has more than `limit`.
std::string neighbour_shorten(std::string_view s, std::size_t limit, std::size_t keep) {
    if (neighbour_char_count(s) <= limit) return std::string(s);
    return std::string(s.substr(0, neighbour_prefix_bytes(s, keep))) + "\u2026";
}

} // namespace

std::vector<std::string> running_instance_labels(const std::vector<RunningProcess>& processes) {
    std::vector<std::string> out;
    out.reserve(processes.size());
    for (const auto& p : processes) out.push_back(fmt::format("{} (PID {})", p.image_name, p.pid));
    return out;
}

std::string sanitize_system_proxy_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            out.push_back(' ');
            continue;
        }
        if (c < 0x20 || c == 0x7F) continue;
        // U+0080..U+009F are encoded as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

Json gemini_scrub_audit_entry(std::string_view id, const Json& old_settings, const Json& new_settings) {
    Json removed = Json::array();
    const Json* old_env = nullptr;
    if (old_settings.is_object())
        if (auto it = old_settings.find("env"); it != old_settings.end() && it->is_object()) old_env = &*it;
    const Json* new_env = nullptr;
    if (new_settings.is_object())
        if (auto it = new_settings.find("env"); it != new_settings.end() && it->is_object()) new_env = &*it;
    if (old_env)
        for (auto it = old_env->begin(); it != old_env->end(); ++it)
            if (!new_env || !new_env->contains(it.key())) removed.push_back(it.key());
    Json entry = Json::object();
    entry["id"] = id;
    entry["removedKeys"] = std::move(removed);
    return entry;
}

core::codec::OrderedMap<Json> dsh_enabled_mcp_servers(const std::vector<McpServer>& servers) {
    core::codec::OrderedMap<Json> out;
    for (const auto& s : servers) {
        if (!s.apps.dsh) continue;
        bool replaced = false;
        for (auto& [id, spec] : out.entries)
            if (id == s.id) {
                spec = s.server;
                replaced = true;
            }
        if (!replaced) out.entries.emplace_back(s.id, s.server);
    }
    return out;
}

std::vector<std::vector<std::string>> claude_desktop_enterprise_paths(const std::vector<std::string>& names) {
    std::vector<std::vector<std::string>> out;
    out.reserve(names.size());
    for (const auto& n : names) out.push_back({"enterpriseConfig", n});
    return out;
}

std::int64_t earliest_frame_time(const Json& frames, std::int64_t start) {
    std::int64_t earliest = start;
    if (!frames.is_array()) return earliest;
    for (const auto& frame : frames) {
        if (!frame.is_object()) continue;
        for (const char* key : {"time", "time0"}) {
            auto it = frame.find(key);
            if (it == frame.end()) continue;
            std::optional<std::int64_t> value;
            if (it->is_number_unsigned()) {
                auto u = it->get<std::uint64_t>();
                if (u <= static_cast<std::uint64_t>(INT64_MAX)) value = static_cast<std::int64_t>(u);
            } else if (it->is_number_integer()) {
                value = it->get<std::int64_t>();
            }
            if (value && *value < earliest) earliest = *value;
        }
    }
    return earliest;
}

std::vector<std::string> quoted_sql_app_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> out;
    out.reserve(keys.size());
    for (const auto& k : keys) out.push_back("'" + k + "'");
    return out;
}

std::string percent_encode_strict(std::string_view text) { return network::percent_encode_component(text); }

std::vector<std::string> encode_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> out;
    out.reserve(pairs.size());
    for (const auto& [name, value] : pairs)
        out.push_back(percent_encode_strict(name) + "=" + percent_encode_strict(value));
    return out;
}

std::string_view kimi_region_name(KimiRegion region) {
    return region == KimiRegion::MainlandCn ? "mainland-cn" : "global";
}

Json kimi_region_to_json(KimiRegion region) { return std::string(kimi_region_name(region)); }

std::set<std::string> console_key_ids(const Json& list) {
    std::set<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& e : list) {
        if (!e.is_object()) continue;
        auto id = e.find("id");
        if (id != e.end() && id->is_string()) out.insert(id->get<std::string>());
    }
    return out;
}

Json rekey_models_with_prefix(const Json& models, std::string_view prefix) {
    core::codec::OrderedMap<Json> out;
    if (models.is_object()) {
        for (auto it = models.begin(); it != models.end(); ++it) {
            std::string model;
            if (it->is_object())
                if (auto m = it->find("model"); m != it->end() && m->is_string()) model = m->get<std::string>();
            std::string key = fmt::format("{}/{}", prefix, model);
            bool replaced = false;
            for (auto& [k, v] : out.entries)
                if (k == key) {
                    v = it.value();
                    replaced = true;
                }
            if (!replaced) out.entries.emplace_back(std::move(key), it.value());
        }
    }
    return core::codec::Codec<core::codec::OrderedMap<Json>>::write(out);
}

std::vector<std::string> powershell_exit_clauses(const std::vector<std::pair<std::string, int>>& table) {
    std::vector<std::string> out;
    out.reserve(table.size());
    for (const auto& [name, code] : table) out.push_back(fmt::format("'{}' {{ exit {} }}", name, code));
    return out;
}

std::set<std::string> normalized_name_set(const std::vector<std::string>& names) {
    std::set<std::string> out;
    for (const auto& n : names) {
        out.insert(core::text::ascii_lower(core::text::trim_white_space(n)));
    }
    return out;
}

Json opencode_models_from_link(const std::vector<std::string>& names) {
    Json out = Json::object();
    for (const auto& n : names) {
        std::string trimmed(core::text::trim_white_space(n));
        if (trimmed.empty() || out.contains(trimmed)) continue;
        out[trimmed] = Json{{"name", trimmed}};
    }
    return out;
}

std::vector<CodexSessionItem>
renumber_codex_session_items(const std::vector<CodexSessionItem>& items, std::string_view base_id, std::uint64_t offset,
                             const std::function<std::string(std::string_view)>& summarize) {
    std::vector<CodexSessionItem> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        CodexSessionItem item = items[i];
        if (item.is_message && item.id) {
            item.id = fmt::format("{}#{}", base_id, offset + i + 1);
            item.preview = summarize(item.text);
        }
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<TrayMenuItem>
tray_failed_app_items(const std::vector<TrayFailedApp>& apps,
                      const std::function<std::string(std::string_view, std::string_view)>& label_of) {
    std::vector<TrayMenuItem> out;
    out.reserve(apps.size());
    for (const auto& a : apps) {
        const std::string reason = neighbour_shorten(a.reason, 60, 59);
        const std::string label = label_of(a.display_name, reason);
        out.push_back({fmt::format("nav:app:{}:failed", a.app_key), std::string(core::text::trim_white_space(label))});
    }
    return out;
}

std::vector<std::string> tray_provider_labels(const std::vector<TrayProvider>& providers) {
    std::vector<std::string> trimmed;
    std::map<std::string, std::size_t> total;
    for (const auto& p : providers) {
        trimmed.emplace_back(core::text::trim_white_space(p.name));
        ++total[trimmed.back()];
    }
    std::map<std::string, std::size_t> seen;
    std::vector<std::string> out;
    out.reserve(providers.size());
    for (std::size_t i = 0; i < providers.size(); ++i) {
        std::string label = neighbour_shorten(trimmed[i], 32, 31);
        const std::size_t place = ++seen[trimmed[i]];
        if (total[trimmed[i]] >= 2) {
            if (providers[i].detail)
                label += " \u00b7 " + *providers[i].detail;
            else
                label += fmt::format(" #{}", place);
        }
        out.push_back(std::move(label));
    }
    return out;
}

std::vector<std::string> shell_probe_commands(const std::vector<std::string>& options, std::string_view command,
                                              std::size_t quiet_below) {
    std::vector<std::string> out;
    out.reserve(options.size());
    for (std::size_t i = 0; i < options.size(); ++i) {
        std::string line = fmt::format("\"${{SHELL:-sh}}\" {} '{}'", options[i], command);
        if (i < quiet_below) line += " 2>/dev/null";
        out.push_back(std::move(line));
    }
    return out;
}

} // namespace quvix::records::provider_rules
