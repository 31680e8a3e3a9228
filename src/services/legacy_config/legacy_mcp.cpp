#include "services/legacy_config/legacy_mcp.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <iterator>
#include <vector>

#include "clients/client_orders.h"
#include "clients/registry.h"
#include "core/log/logging.h"
#include "services/legacy_config/legacy_sections.h"

namespace quvix::services::legacy_config {

namespace {

std::shared_ptr<spdlog::logger> mcp_logger() { return core::log::log_target("quvix_lib::app_config"); }

// Structural equality as the legacy format meant it: objects are sets of members (order
// ignored) and an integer never equals a floating-point number, even of the same value.
bool json_equal(const Json& a, const Json& b) {
    const bool a_int = a.is_number_integer(), b_int = b.is_number_integer();
    if (a_int || b_int) {
        if (!(a_int && b_int)) return false;
        if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            const Json& u = a.is_number_unsigned() ? a : b;
            const Json& s = a.is_number_unsigned() ? b : a;
            const auto sv = s.get<std::int64_t>();
            return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
        }
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_equal(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

std::optional<std::string> string_member(const Json& entry, const char* key) {
    if (!entry.is_object()) return std::nullopt;
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

McpServer server_from_legacy_entry(const std::string& id, const Json& entry, AppType app, bool enabled) {
    McpServer s;
    s.id = id;
    s.name = string_member(entry, "name").value_or(id);
    s.server = entry;
    if (entry.is_object()) {
        if (auto it = entry.find("server"); it != entry.end()) s.server = *it;
    }
    s.description = string_member(entry, "description");
    s.homepage = string_member(entry, "homepage");
    s.docs = string_member(entry, "docs");
    if (entry.is_object()) {
        if (auto tags = entry.find("tags"); tags != entry.end() && tags->is_array())
            for (const auto& t : *tags)
                if (t.is_string()) s.tags.push_back(t.get<std::string>());
    }
    mcp_apps_set_enabled(s.apps, app, enabled);
    return s;
}

constexpr const char* kV1Json = R"(   {"version": 2, "claude": {...}, "codex": {...}, "mcp": {...}})";

// The members of the older layout's sections, in the order of legacy_section_keys().
constexpr McpConfig McpRoot::*kMcpSectionMembers[] = {
    &McpRoot::claude,    &McpRoot::claude_desktop, &McpRoot::codex,    &McpRoot::gemini,
    &McpRoot::grokbuild, &McpRoot::opencode,       &McpRoot::openclaw, &McpRoot::hermes,
};

// The section of the older layout that kept `app`'s servers.
const McpConfig* legacy_section_of(const McpRoot& mcp, AppType app) {
    const auto index = legacy_section_index(app);
    if (!index || *index >= std::size(kMcpSectionMembers)) return nullptr;
    return &(mcp.*kMcpSectionMembers[*index]);
}

} // namespace

bool migrate_legacy_mcp_layout(McpRoot& mcp) {
    if (mcp.servers) {
        mcp_logger()->debug("MCP 配置已是统一结构，跳过迁移");
        return false;
    }
    mcp_logger()->info("检测到旧版 MCP 配置格式，开始迁移到 v3.7.0 统一结构...");

    std::map<std::string, McpServer> unified;
    std::vector<std::string> conflicts;
    std::vector<std::pair<AppType, const McpConfig*>> sections;
    for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::McpOtherSide))
        if (const McpConfig* section = legacy_section_of(mcp, module->app()))
            sections.emplace_back(module->app(), section);
    for (const auto& [app, section] : sections) {
        for (const auto& [id, entry] : section->servers) {
            bool enabled = true;
            if (entry.is_object()) {
                auto it = entry.find("enabled");
                if (it != entry.end() && it->is_boolean()) enabled = it->get<bool>();
            }
            auto existing = unified.find(id);
            if (existing == unified.end()) {
                unified.emplace(id, server_from_legacy_entry(id, entry, app, enabled));
                continue;
            }
            mcp_apps_set_enabled(existing->second.apps, app, enabled);
            const Json* candidate = &entry;
            if (entry.is_object())
                if (auto it = entry.find("server"); it != entry.end()) candidate = &*it;
            if (!json_equal(*candidate, existing->second.server))
                conflicts.push_back(fmt::format("MCP '{}' 在 {} 和之前的应用中配置不同，将使用首次遇到的配置", id,
                                                app_type_as_str(app)));
        }
    }

    if (!conflicts.empty()) {
        mcp_logger()->warn("MCP 迁移过程中检测到配置冲突：");
        for (const auto& c : conflicts) mcp_logger()->warn("  - {}", c);
    }
    const std::string suffix = conflicts.empty() ? std::string() : fmt::format("（存在 {} 个冲突）", conflicts.size());
    mcp_logger()->info("MCP 迁移完成，共迁移 {} 个服务器{}", unified.size(), suffix);

    mcp.servers = std::move(unified);
    mcp.claude.servers.clear();
    mcp.codex.servers.clear();
    mcp.gemini.servers.clear();
    // OpenCode's entries stay in its section; `servers` being present keeps them from being
    // migrated again.
    return true;
}

bool is_legacy_v1_document(const Json& document) {
    if (!document.is_object()) return false;
    auto providers = document.find("providers");
    auto current = document.find("current");
    return providers != document.end() && providers->is_object() && current != document.end() && current->is_string() &&
           !document.contains("apps");
}

AppError legacy_v1_error() {
    const std::string zh = std::string("检测到旧版 v1 配置格式。当前版本已不再支持运行时自动迁移。\n\n") +
                           "解决方案：\n" + "1. 安装 v3.2.x 版本进行一次性自动迁移\n" +
                           "2. 或手动编辑 ~/.quvix/config.json，将顶层结构调整为：\n" + kV1Json + "\n\n";
    const std::string en =
        std::string("Detected legacy v1 config. Runtime auto-migration is no longer supported.\n\n") + "Solutions:\n" +
        "1. Install v3.2.x for one-time auto-migration\n" +
        "2. Or manually edit ~/.quvix/config.json to adjust the top-level structure:\n" + kV1Json + "\n\n";
    return app_error_localized("config.unsupported_v1", zh, en);
}

} // namespace quvix::services::legacy_config

namespace quvix::core::codec {

using services::legacy_config::McpConfig;
using services::legacy_config::McpRoot;

namespace {

const RecordCodec<McpConfig>& mcp_config_codec() {
    static const RecordCodec<McpConfig> codec = [] {
        RecordCodec<McpConfig> c("McpConfig");
        c.defaulted("servers", &McpConfig::servers);
        return c;
    }();
    return codec;
}

const RecordCodec<McpRoot>& mcp_root_codec() {
    static const RecordCodec<McpRoot> codec = [] {
        RecordCodec<McpRoot> c("McpRoot");
        c.optional("servers", &McpRoot::servers, Omit::IfNone);
        // A section of the older layout is written only while it still holds servers.
        const auto& keys = services::legacy_config::legacy_section_keys();
        for (std::size_t i = 0; i < keys.size() && i < std::size(services::legacy_config::kMcpSectionMembers); ++i) {
            const auto member = services::legacy_config::kMcpSectionMembers[i];
            c.custom(
                keys[i].key, Presence::Defaulted,
                [member](McpRoot& root, const Json& v) -> std::optional<ReadError> {
                    auto section = mcp_config_codec().read(v);
                    if (!section) return std::move(section).error();
                    root.*member = std::move(*section);
                    return std::nullopt;
                },
                [member](const McpRoot& root) -> std::optional<Json> {
                    if ((root.*member).servers.empty()) return std::nullopt;
                    return mcp_config_codec().write(root.*member);
                },
                [member](McpRoot& root) { root.*member = McpConfig{}; }, keys[i].older_keys);
        }
        return c;
    }();
    return codec;
}

} // namespace

ReadResult<McpConfig> read_legacy_mcp_config(const Json& v) { return mcp_config_codec().read(v); }
Json write_legacy_mcp_config(const McpConfig& c) { return mcp_config_codec().write(c); }

ReadResult<McpRoot> read_mcp_root(const Json& v) { return mcp_root_codec().read(v); }

Json write_mcp_root(const McpRoot& r) { return mcp_root_codec().write(r); }

} // namespace quvix::core::codec
