#include "records/mcp_spec.h"

#include <algorithm>
#include <cctype>

namespace quvix {

Result<void> validate_mcp_server_spec(const Json& spec) {
    if (!spec.is_object()) return AppError::mcp_validation("MCP 服务器连接定义必须为 JSON 对象");
    auto blank_string = [&](const char* key) {
        const auto it = spec.find(key);
        if (it == spec.end() || !it->is_string()) return true;
        const auto& text = it->get_ref<const std::string&>();
        return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
    };
    const auto type = spec.find("type");
    if (type == spec.end() || !type->is_string() || *type == "stdio") {
        if (blank_string("command")) return AppError::mcp_validation("stdio 类型的 MCP 服务器缺少 command 字段");
    } else if (*type == "http") {
        if (blank_string("url")) return AppError::mcp_validation("http 类型的 MCP 服务器缺少 url 字段");
    } else if (*type == "sse") {
        if (blank_string("url")) return AppError::mcp_validation("sse 类型的 MCP 服务器缺少 url 字段");
    } else {
        return AppError::mcp_validation("MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）");
    }
    return ok();
}

} // namespace quvix
