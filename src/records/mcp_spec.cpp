/*
 * Checks a server definition, picks the transport to lay it out for, and reads it into a typed
 * view. The check returns an error for what it does not accept, whereas the transport choice falls
 * back to stdio. Both use has_usable_text, so a blank command or URL counts as missing in either.
 * The typed reader has its own field table and calls neither of them.
 */
#include "records/mcp_spec.h"

#include "core/text/unicode.h"

namespace quvix {

namespace {

// A member that is a string with something in it once white space is trimmed.
bool has_usable_text(const Json& spec, const char* key) {
    // The string test must come before get_ref, which asks for a reference to a string; a number
    // under the key thus counts as missing.
    auto it = spec.find(key);
    return it != spec.end() && it->is_string() && !core::text::is_blank(it->get_ref<const std::string&>());
}

} // namespace

Result<void> validate_mcp_server_spec(const Json& spec) {
    if (!spec.is_object()) return AppError::mcp_validation("MCP 服务器连接定义必须为 JSON 对象");
    // A `type` that is not a string is no type at all: the server definition is a stdio definition.
    std::string type = "stdio";
    if (auto it = spec.find("type"); it != spec.end() && it->is_string()) type = it->get<std::string>();
    if (type == "stdio") {
        if (!has_usable_text(spec, "command"))
            return AppError::mcp_validation("stdio 类型的 MCP 服务器缺少 command 字段");
        return {};
    }
    // The comparison is exact: "HTTP" matches no branch and ends in the last error.
    if (type == "http" || type == "sse") {
        if (has_usable_text(spec, "url")) return {};
        return AppError::mcp_validation(type == "http" ? "http 类型的 MCP 服务器缺少 url 字段"
                                                       : "sse 类型的 MCP 服务器缺少 url 字段");
    }
    return AppError::mcp_validation("MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）");
}

std::string effective_mcp_spec_type(const Json& spec) {
    if (!spec.is_object()) return "stdio";
    // An explicit "stdio" does not settle the answer but falls through to the fields, so type
    // "stdio" with a URL and no command gives "http". Other strings are returned as written, known
    // or not.
    if (auto it = spec.find("type");
        it != spec.end() && it->is_string() && it->get_ref<const std::string&>() != "stdio")
        return it->get<std::string>();
    // The command is tested first, so it wins when both a command and a URL are usable.
    if (has_usable_text(spec, "command")) return "stdio";
    if (has_usable_text(spec, "url")) return "http";
    return "stdio";
}

} // namespace quvix

namespace quvix::core::codec {

namespace {
// No key is required, so an empty object reads as a ConnectionSpec with nothing set.
const RecordCodec<ConnectionSpec>& connection_spec_codec() {
    static const RecordCodec<ConnectionSpec> codec = [] {
        RecordCodec<ConnectionSpec> c("ConnectionSpec");
        c.optional("type", &ConnectionSpec::type)
            .optional("command", &ConnectionSpec::command)
            .defaulted("args", &ConnectionSpec::args)
            .defaulted("env", &ConnectionSpec::env)
            .optional("cwd", &ConnectionSpec::cwd)
            .optional("url", &ConnectionSpec::url)
            .defaulted("headers", &ConnectionSpec::headers);
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<ConnectionSpec> read_connection_spec(const Json& v) { return connection_spec_codec().read(v); }

} // namespace quvix::core::codec
