/*
 * Maps three records between C++ structs and JSON objects. Each record has a single field table
 * that its read and write functions share, so a key changed in the table changes in both
 * directions. A table is a function-local static: it is built on the first call, which C++ makes
 * safe between threads, and is const from then on. The functions at the end forward to the tables,
 * and the Codec specialisations in the header call those functions.
 */
#include "records/mcp_skill.h"

namespace quvix::core::codec {
namespace {

// The optional texts leave the output when absent and `tags` when empty, so a server with nothing
// extra is written with four keys: id, name, server and apps.
const RecordCodec<McpServer>& mcp_server_codec() {
    static const RecordCodec<McpServer> codec = [] {
        RecordCodec<McpServer> c("McpServer");
        c.required("id", &McpServer::id)
            .required("name", &McpServer::name)
            // An explicit null is a specification of its own and is kept as read.
            .custom(
                "server", Presence::Required,
                [](McpServer& s, const Json& v) -> std::optional<ReadError> {
                    // Copied whatever its JSON type, so this step never refuses a record; the
                    // shape is judged separately by validate_mcp_server_spec.
                    s.server = v;
                    return std::nullopt;
                },
                [](const McpServer& s) -> std::optional<Json> { return s.server; })
            .required("apps", &McpServer::apps)
            .optional("description", &McpServer::description, Omit::IfNone)
            .optional("homepage", &McpServer::homepage, Omit::IfNone)
            .optional("docs", &McpServer::docs, Omit::IfNone)
            .defaulted("tags", &McpServer::tags, {}, Omit::IfEmpty);
        return c;
    }();
    return codec;
}

// The two times are treated differently: a record without `updatedAt` reads with 0, while one
// without `installedAt` is refused.
const RecordCodec<InstalledSkill>& installed_skill_codec() {
    static const RecordCodec<InstalledSkill> codec = [] {
        RecordCodec<InstalledSkill> c("InstalledSkill");
        c.required("id", &InstalledSkill::id)
            .required("name", &InstalledSkill::name)
            .optional("description", &InstalledSkill::description, Omit::IfNone)
            .required("directory", &InstalledSkill::directory)
            .optional("repoOwner", &InstalledSkill::repo_owner, Omit::IfNone)
            .optional("repoName", &InstalledSkill::repo_name, Omit::IfNone)
            .optional("repoBranch", &InstalledSkill::repo_branch, Omit::IfNone)
            .optional("readmeUrl", &InstalledSkill::readme_url, Omit::IfNone)
            .required("apps", &InstalledSkill::apps)
            .required("installedAt", &InstalledSkill::installed_at)
            .optional("contentHash", &InstalledSkill::content_hash, Omit::IfNone)
            .defaulted("updatedAt", &InstalledSkill::updated_at, std::int64_t{0});
        return c;
    }();
    return codec;
}

// A missing `foundIn` reads as an empty list, but directory, name and path have to be present.
const RecordCodec<UnmanagedSkill>& unmanaged_skill_codec() {
    static const RecordCodec<UnmanagedSkill> codec = [] {
        RecordCodec<UnmanagedSkill> c("UnmanagedSkill");
        c.required("directory", &UnmanagedSkill::directory)
            .required("name", &UnmanagedSkill::name)
            .optional("description", &UnmanagedSkill::description, Omit::IfNone)
            .defaulted("foundIn", &UnmanagedSkill::found_in)
            .required("path", &UnmanagedSkill::path);
        return c;
    }();
    return codec;
}

} // namespace

// These stay out of line because the tables are private to this file, while the header's
// specialisations need something they can call.
ReadResult<McpServer> read_mcp_server(const Json& v) { return mcp_server_codec().read(v); }
Json write_mcp_server(const McpServer& s) { return mcp_server_codec().write(s); }
ReadResult<InstalledSkill> read_installed_skill(const Json& v) { return installed_skill_codec().read(v); }
Json write_installed_skill(const InstalledSkill& s) { return installed_skill_codec().write(s); }
ReadResult<UnmanagedSkill> read_unmanaged_skill(const Json& v) { return unmanaged_skill_codec().read(v); }
Json write_unmanaged_skill(const UnmanagedSkill& s) { return unmanaged_skill_codec().write(s); }

} // namespace quvix::core::codec
