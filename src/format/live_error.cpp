/*
 * Turns a LiveError into words for two audiences: a keyed AppError for the page and one line of
 * Chinese text for logs. Both converters visit the `detail` variant and choose a branch by its
 * type at compile time, sharing display_key_path for key paths. They word the same failure
 * separately, so a change to one text does not reach the other. Nothing here keeps state or
 * touches a file.
 */
#include "format/live_error.h"

#include <fmt/format.h>

#include "core/codec/json.h"

namespace quvix::format {

// Segments are joined without quoting, so {"a.b"} and {"a", "b"} both give "a.b": the result is
// for reading, not for splitting back into a path.
std::string display_key_path(const std::vector<std::string>& key_path) {
    if (key_path.empty()) return "<root>";
    std::string out;
    for (std::size_t i = 0; i < key_path.size(); ++i) {
        if (i) out.push_back('.');
        out += key_path[i];
    }
    return out;
}

// Matches the Chinese wording stored in LiveShapeError::expected byte for byte. A new wording
// needs its own line here, or the English message falls back to "is not the expected type".
static std::string english_kind(const std::string& expected) {
    if (expected == "表") return "a table";
    if (expected == "对象") return "an object";
    if (expected == "数组") return "an array";
    if (expected == "单行文本") return "a single line of text";
    if (expected == "能原样写入 .env 的文本") return "text a .env file can carry as written";
    return "the expected type";
}

AppError live_error_to_app_error(const LiveError& error) {
    return std::visit(
        [](const auto& e) -> AppError {
            using T = std::decay_t<decltype(e)>;
            // The last branch takes whatever no test names, today only LiveRefusalError; a new
            // alternative without an `error` member stops compiling there until it gets a branch.
            if constexpr (std::is_same_v<T, LiveParseError>) {
                std::string path = path_display(e.path);
                return AppError::localized(
                    "live.parse_error",
                    fmt::format("无法解析 {}（第 {} 行第 {} 列）：{}。为避免覆盖你的配置，本次没有写入任何文件", path,
                                e.line, e.column, e.message),
                    fmt::format("Cannot parse {} (line {}, column {}): {}. Nothing was written, so your "
                                "configuration is unchanged",
                                path, e.line, e.column, e.message));
            } else if constexpr (std::is_same_v<T, LiveShapeError>) {
                std::string path = path_display(e.path);
                std::string keys = display_key_path(e.key_path);
                return AppError::localized(
                    "live.shape_error",
                    fmt::format("{} 里的 {} 不是{}。为避免覆盖你的配置，本次没有写入任何文件", path, keys, e.expected),
                    fmt::format("{} in {} is not {}. Nothing was written, so your configuration is unchanged", keys,
                                path, english_kind(e.expected)));
            } else if constexpr (std::is_same_v<T, LiveIoError>) {
                return app_error_io(e.path, e.source);
            } else if constexpr (std::is_same_v<T, LiveConflictError>) {
                return AppError::conflict(fmt::format("{} 在写入过程中一直被其他程序修改", path_display(e.path)));
            } else if constexpr (std::is_same_v<T, LiveEditConflictError>) {
                // The message text is itself compact JSON, with `keys` as an array, so a receiver
                // can pick out the code and each key without parsing prose.
                Json body = Json::object();
                body["code"] = "LIVE_EDIT_CONFLICT";
                body["path"] = path_display(e.path);
                body["keys"] = e.keys;
                return AppError::message(to_json_compact(body));
            } else {
                return e.error;
            }
        },
        error.detail);
}

std::string live_error_display(const LiveError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, LiveParseError>) {
                return fmt::format("无法解析 {}（第 {} 行第 {} 列）: {}", path_display(e.path), e.line, e.column,
                                   e.message);
            } else if constexpr (std::is_same_v<T, LiveShapeError>) {
                return fmt::format("{} 里的 {} 不是{}，为避免覆盖你的配置，没有写入", path_display(e.path),
                                   display_key_path(e.key_path), e.expected);
            } else if constexpr (std::is_same_v<T, LiveIoError>) {
                return fmt::format("IO 错误: {}: {}", path_display(e.path), e.source.text());
            } else if constexpr (std::is_same_v<T, LiveConflictError>) {
                return fmt::format("{} 在写入过程中一直被其他程序修改，没有写入", path_display(e.path));
            } else if constexpr (std::is_same_v<T, LiveEditConflictError>) {
                std::string keys;
                // `keys.empty()` tests the text built so far, not the list: "a" then "b" gives
                // "a、b", with no leading separator.
                for (const auto& key : e.keys) keys += (keys.empty() ? "" : "、") + key;
                return fmt::format("{} 里的 {} 在编辑期间被其他程序修改过", path_display(e.path), keys);
            } else {
                return e.display;
            }
        },
        error.detail);
}

} // namespace quvix::format
