#include "clients/hermes/sessions_wsl.h"

#include "clients/shared/json_depth.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/wsl.h"

namespace quvix::clients::hermes {

namespace {

// The inner limit stops python3 inside the distribution; the outer one stops wsl.exe itself
// when the distribution does not even start.
constexpr std::chrono::milliseconds kWslDeadline{10'000};
constexpr std::size_t kWslFrameLimit = 1'048'576;

std::vector<std::string_view> wsl_components(std::string_view rest) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t sep = rest.find('\\', start);
        parts.push_back(rest.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return parts;
}

} // namespace

std::optional<std::pair<std::string, std::string>> parse_wsl_unc_path(std::string_view path) {
    if (!core::text::is_valid_utf8(path)) return std::nullopt;
    std::string_view rest;
    if (path.starts_with("\\\\?\\UNC\\"))
        rest = path.substr(8);
    else if (path.starts_with("\\\\"))
        rest = path.substr(2);
    else
        return std::nullopt;
    const auto parts = wsl_components(rest);
    if (parts.size() < 3) return std::nullopt;
    if (!core::text::eq_ignore_ascii_case(parts[0], "wsl.localhost") &&
        !core::text::eq_ignore_ascii_case(parts[0], "wsl$"))
        return std::nullopt;
    // A name starting with "-" would read as an option of wsl.exe.
    if (parts[1].empty() || parts[1].front() == '-') return std::nullopt;
    std::string linux_path;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return std::nullopt;
        linux_path += '/';
        linux_path += parts[i];
    }
    return std::pair{std::string(parts[1]), std::move(linux_path)};
}

bool is_wsl_unc_path(std::string_view path) { return parse_wsl_unc_path(path).has_value(); }

std::expected<std::string, std::string> decode_wsl_frames(std::string_view output) {
    std::string joined;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t lf = output.find('\n', start);
        const std::size_t len = lf == std::string_view::npos ? output.size() - start : lf - start + 1;
        if (lf == std::string_view::npos || len > kWslFrameLimit)
            return std::unexpected("Hermes WSL frame exceeds its limit or is incomplete");
        Json frame = Json::parse(output.substr(start, len), nullptr, false);
        if (frame.is_discarded() || !frame.is_string()) return std::unexpected("a frame is not a JSON string");
        joined += frame.get_ref<const std::string&>();
        start += len;
    }
    return joined;
}

std::vector<std::string> hermes_wsl_arguments(const std::string& distribution, const std::string& linux_path,
                                              const Json& request) {
    return {"--distribution",
            distribution,
            "--exec",
            "timeout",
            "8s",
            "python3",
            "-I",
            "-c",
            std::string(hermes_wsl_reader_script()),
            linux_path,
            request.dump()};
}

std::expected<Json, std::string> run_hermes_wsl_query(std::string_view db_path, Json request, const WslRunner& runner) {
    auto parsed = parse_wsl_unc_path(db_path);
    if (!parsed) return std::unexpected("Invalid Hermes WSL database path");
    const auto args = hermes_wsl_arguments(parsed->first, parsed->second, request);
    auto ran = runner ? runner(args, kWslDeadline) : platform::run_wsl(args, kWslDeadline);
    if (!ran) return std::unexpected("Failed to start Hermes WSL reader: " + ran.error().display());
    if (ran->timed_out) return std::unexpected("Hermes WSL reader timed out");
    // A failing script always reports its own error, never a parse error of partial output.
    // Only the head of the error stream is told: a script that floods it must not flood the page.
    constexpr std::size_t kStderrCap = 4096;
    if (!ran->exit_code || *ran->exit_code != 0)
        return std::unexpected("Hermes WSL read failed (python3 is required): " +
                               std::string(core::text::trim_white_space(core::text::to_valid_utf8(
                                   std::string_view(ran->stderr_data).substr(0, kStderrCap)))));
    auto joined = decode_wsl_frames(ran->stdout_data);
    if (!joined) return std::unexpected("Invalid Hermes WSL response: " + joined.error());
    if (!shared::json_nesting_within(*joined)) return std::unexpected("Invalid Hermes WSL response: nesting too deep");
    Json value = Json::parse(*joined, nullptr, false);
    if (value.is_discarded()) return std::unexpected("Invalid Hermes WSL response: the answer is not JSON");
    return value;
}

std::expected<std::string, std::string> read_hermes_wsl_cell(std::string_view db_path, std::string_view session_id,
                                                             std::string_view row_id, std::string_view column,
                                                             const WslRunner& runner) {
    // The script refuses a value above this size before it sends it; the content view caps a
    // cell read here at the same 32 MiB.
    constexpr std::uint64_t kCellCap = 33'554'432;
    Json request = Json::object();
    request["operation"] = "cell";
    request["session_id"] = std::string(session_id);
    request["id"] = std::string(row_id);
    request["column"] = std::string(column);
    request["max_bytes"] = kCellCap;
    auto answer = run_hermes_wsl_query(db_path, std::move(request), runner);
    if (!answer) return std::unexpected(std::move(answer).error());
    if (!answer->is_string()) return std::unexpected(std::string("引用的内容不是文本"));
    return answer->get<std::string>();
}

std::string_view hermes_wsl_reader_script() {
    return R"PY(import json, pathlib, sqlite3, sys

CHUNK = 131072


def plain(value):
    return None if isinstance(value, (bytes, bytearray, memoryview)) else value


def as_rows(cursor):
    names = [d[0] for d in cursor.description or []]
    return [{n: plain(v) for n, v in zip(names, row)} for row in cursor]


def visible_filter(conn):
    columns = [r[1] for r in conn.execute("PRAGMA table_info(messages)")]
    if "active" not in columns:
        return columns, ""
    if "compacted" in columns:
        return columns, " AND (active=1 OR compacted=1)"
    return columns, " AND active=1"


def edge_rows(conn, aggregate, condition, extra):
    sql = ("SELECT m.session_id, m.content FROM messages m JOIN (SELECT session_id, " + aggregate +
           "(id) AS edge_id FROM messages WHERE " + condition + extra +
           " AND session_id IN (SELECT id FROM sessions ORDER BY rowid DESC LIMIT 500)"
           " GROUP BY session_id) f ON m.id = f.edge_id")
    return [{"session_id": r[0], "content": plain(r[1])} for r in conn.execute(sql)]


def answer(conn, request):
    operation = request.get("operation")
    if operation == "scan":
        sessions = as_rows(conn.execute("SELECT * FROM sessions ORDER BY rowid DESC LIMIT 500"))
        columns, extra = visible_filter(conn)
        first, last = [], []
        if columns:
            first = edge_rows(conn, "MIN", "role = 'user'", extra)
            last = edge_rows(conn, "MAX",
                             "role IN ('user', 'assistant') AND content IS NOT NULL AND content != ''", extra)
        return {"sessions": sessions, "first": first, "last": last}
    if operation == "messages":
        _, extra = visible_filter(conn)
        return as_rows(conn.execute("SELECT * FROM messages WHERE session_id=?" + extra + " ORDER BY id ASC",
                                    (request.get("session_id"),)))
    if operation == "cell":
        column = request.get("column")
        if column not in ("content", "reasoning", "tool_calls"):
            raise SystemExit("Unsupported Hermes content column")
        key = (request.get("id"), request.get("session_id"))
        size = conn.execute("SELECT length(CAST(" + column + " AS BLOB)) FROM messages WHERE id=? AND session_id=?",
                            key).fetchone()
        if size is None:
            raise SystemExit("Hermes content is no longer available")
        if size[0] is not None and size[0] > int(request.get("max_bytes", 33554432)):
            raise SystemExit("Hermes content is too large")
        value = conn.execute("SELECT " + column + " FROM messages WHERE id=? AND session_id=?", key).fetchone()[0]
        if isinstance(value, (bytes, bytearray, memoryview)):
            value = bytes(value).decode("utf-8", "replace")
        if not isinstance(value, str):
            raise SystemExit("Hermes content is not text")
        return value
    raise SystemExit("Unsupported Hermes read operation")


def main():
    sys.stdout.reconfigure(encoding="utf-8")
    path, request = sys.argv[1], json.loads(sys.argv[2])
    conn = sqlite3.connect(pathlib.Path(path).as_uri() + "?mode=ro", uri=True, timeout=2.0, isolation_level=None)
    try:
        conn.execute("PRAGMA query_only=ON")
        conn.execute("BEGIN")
        result = answer(conn, request)
        conn.execute("ROLLBACK")
    finally:
        conn.close()
    for piece in json.JSONEncoder(ensure_ascii=False).iterencode(result):
        for start in range(0, len(piece), CHUNK):
            sys.stdout.write(json.dumps(piece[start:start + CHUNK], ensure_ascii=False) + "\n")


main()
)PY";
}

} // namespace quvix::clients::hermes
