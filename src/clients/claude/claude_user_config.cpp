#include "clients/claude/claude_user_config.h"

#include "clients/claude/paths.h"
#include "config/atomic_write.h"
#include "config/json_value_file.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUserConfigServersKey = "mcpServers";

// Removes `key` by moving the object's last member into its place, the others keeping
// theirs (removing the last member moves nothing).
void swap_remove_member(Json& object, std::string_view key) {
    Json rebuilt = Json::object();
    const std::size_t count = object.size();
    std::size_t index = 0;
    std::size_t removed = count;
    for (auto it = object.begin(); it != object.end(); ++it, ++index)
        if (it.key() == key) removed = index;
    if (removed == count) return;
    auto last = std::prev(object.end());
    index = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++index) {
        if (index == removed) {
            if (removed != count - 1) rebuilt[last.key()] = std::move(last.value());
        } else if (index != count - 1) {
            rebuilt[it.key()] = std::move(it.value());
        }
    }
    object = std::move(rebuilt);
}

} // namespace

Result<std::optional<std::string>> read_claude_mcp_json() {
    const fs::path path = resolve_claude_mcp_config_path();
    if (!config::metadata_readable(path)) return std::optional<std::string>{};
    auto text = TRY(config::read_utf8_file(path));
    return std::optional<std::string>(std::move(text));
}

Result<ClaudeMcpStatus> read_claude_mcp_status() {
    const fs::path path = resolve_claude_mcp_config_path();
    ClaudeMcpStatus status;
    status.user_config_path = core::text::path_to_text(path);
    if (config::metadata_readable(path)) {
        Json value = TRY(config::read_json_file_value(path));
        status.user_config_exists = true;
        if (value.is_object()) {
            auto it = value.find(kUserConfigServersKey);
            if (it != value.end() && it->is_object()) status.server_count = it->size();
        }
    }
    return status;
}

Result<bool> remove_claude_mcp_server(std::string_view id) {
    if (core::text::is_blank(id)) return AppError::invalid_input("MCP 服务器 ID 不能为空");
    const fs::path path = resolve_claude_mcp_config_path();
    if (!config::metadata_readable(path)) return false;
    Json value = TRY(config::read_json_file_value(path));
    if (!value.is_object()) return false;
    auto servers = value.find(kUserConfigServersKey);
    if (servers == value.end() || !servers->is_object()) return false;
    if (servers->find(std::string(id)) == servers->end()) return false;
    swap_remove_member(*servers, id);
    TRY_VOID(config::write_json_file_pretty(path, value));
    return true;
}

} // namespace quvix::clients::claude

namespace quvix::core::codec {

namespace {
const RecordCodec<clients::claude::ClaudeMcpStatus>& status_codec() {
    static const RecordCodec<clients::claude::ClaudeMcpStatus> codec = [] {
        using S = clients::claude::ClaudeMcpStatus;
        RecordCodec<S> c("ClaudeMcpStatus");
        c.required("userConfigPath", &S::user_config_path)
            .required("userConfigExists", &S::user_config_exists)
            .required("serverCount", &S::server_count);
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<clients::claude::ClaudeMcpStatus> read_claude_mcp_status_record(const Json& v) {
    return status_codec().read(v);
}
Json write_claude_mcp_status_record(const clients::claude::ClaudeMcpStatus& s) { return status_codec().write(s); }

} // namespace quvix::core::codec
