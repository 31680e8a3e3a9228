#include "clients/hermes/sessions_wsl.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <streambuf>
#include <system_error>
#include <thread>
#include <variant>

#include "clients/shared/json_depth.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/wsl.h"

namespace quvix::clients::hermes {

namespace {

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
    // Only backslashes separate components here, but inside the distribution a forward slash
    // does: a component holding one would slip a ".." past the checks below. A NUL would cut
    // the argument it goes in.
    if (path.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return std::nullopt;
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

namespace {

// A failure of the child or its pipes in the system's own words: the bridge's message already
// says what was being done, so the platform's "wait for child process: " is not said twice.
std::string hw_error_text(const AppError& error) {
    if (const auto* io = std::get_if<IoError>(&error.cause())) return io->text();
    return error.display();
}

} // namespace

WslFrameReader::WslFrameReader(WslByteSource source) : m_source(std::move(source)) {}

Result<std::size_t> WslFrameReader::read(char* buffer, std::size_t size) {
    if (size == 0) return std::size_t{0};
    while (m_piece_pos == m_piece.size()) {
        auto more = next_frame();
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) return std::size_t{0};
    }
    const std::size_t n = std::min(size, m_piece.size() - m_piece_pos);
    std::memcpy(buffer, m_piece.data() + m_piece_pos, n);
    m_piece_pos += n;
    return n;
}

Result<bool> WslFrameReader::next_frame() {
    constexpr std::size_t kTaken = 8192;
    // One byte past the limit is enough to know a line is too long; no more of it is taken.
    constexpr std::size_t kLineCap = kWslFrameLimit + 1;
    std::string line;
    while (line.size() < kLineCap) {
        if (m_buffer_pos == m_buffer.size()) {
            if (m_source_ended) break;
            m_buffer.resize(std::min(kTaken, kLineCap - line.size()));
            m_buffer_pos = 0;
            auto got = m_source(m_buffer.data(), m_buffer.size());
            if (!got) {
                m_buffer.clear();
                return std::unexpected(std::move(got).error());
            }
            m_buffer.resize(*got);
            if (*got == 0) {
                m_source_ended = true;
                break;
            }
        }
        const std::string_view rest = std::string_view(m_buffer).substr(m_buffer_pos);
        const std::size_t lf = rest.find('\n');
        const std::size_t take = std::min(lf == std::string_view::npos ? rest.size() : lf + 1, kLineCap - line.size());
        line.append(rest.substr(0, take));
        m_buffer_pos += take;
        if (line.back() == '\n') break;
    }
    // The previous piece goes before the next is decoded: one piece and one line at a time.
    std::string().swap(m_piece);
    m_piece_pos = 0;
    if (line.empty()) return false;
    if (line.size() > kWslFrameLimit || line.back() != '\n')
        return std::unexpected(AppError::message("Hermes WSL frame exceeds its limit or is incomplete"));
    auto piece = core::codec::read_from_text<std::string>(line, core::codec::read_string);
    if (!piece) return std::unexpected(AppError::message(piece.error().text()));
    m_piece = std::move(*piece);
    return true;
}

namespace {

// The standard stream reader over the frames, so the JSON parser pulls the answer's text a
// buffer at a time; the first error of the frames is kept and ends the stream.
class FrameStreamBuffer final : public std::streambuf {
  public:
    explicit FrameStreamBuffer(WslFrameReader& frames) : m_frames(frames) {}
    const std::optional<AppError>& error() const { return m_error; }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (m_error) return traits_type::eof();
        auto got = m_frames.read(m_buffer.data(), m_buffer.size());
        if (!got) {
            m_error = std::move(got).error();
            return traits_type::eof();
        }
        if (*got == 0) return traits_type::eof();
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + *got);
        return traits_type::to_int_type(*gptr());
    }

  private:
    WslFrameReader& m_frames;
    std::array<char, 8192> m_buffer{};
    std::optional<AppError> m_error;
};

// Builds the value as the parser reads it, and stops it at a nesting the session readers
// would not descend.
class DepthBoundBuilder {
  public:
    using Sax = nlohmann::detail::json_sax_dom_parser<Json>;
    explicit DepthBoundBuilder(Json& result) : m_sax(result, false) {}
    bool too_deep() const { return m_too_deep; }
    const std::string& error() const { return m_error; }

    bool null() { return m_sax.null(); }
    bool boolean(bool value) { return m_sax.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return m_sax.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return m_sax.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return m_sax.number_float(value, text);
    }
    bool string(Json::string_t& value) { return m_sax.string(value); }
    bool binary(Json::binary_t& value) { return m_sax.binary(value); }
    bool start_object(std::size_t size) { return deeper() && m_sax.start_object(size); }
    bool key(Json::string_t& value) { return m_sax.key(value); }
    bool end_object() {
        --m_depth;
        return m_sax.end_object();
    }
    bool start_array(std::size_t size) { return deeper() && m_sax.start_array(size); }
    bool end_array() {
        --m_depth;
        return m_sax.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // The parser's own words, without its library's tag ("[json.exception.parse_error.101] ").
        std::string_view text = error.what();
        if (text.starts_with('[')) {
            const std::size_t close = text.find("] ");
            if (close != std::string_view::npos) text.remove_prefix(close + 2);
        }
        m_error = std::string(text);
        return false;
    }

  private:
    bool deeper() {
        if (++m_depth <= shared::kSessionLineMaxDepth) return true;
        m_too_deep = true;
        return false;
    }
    Sax m_sax;
    int m_depth = 0;
    bool m_too_deep = false;
    std::string m_error;
};

} // namespace

std::expected<Json, std::string> parse_wsl_answer(WslFrameReader& frames) {
    FrameStreamBuffer buffer(frames);
    std::istream stream(&buffer);
    Json value;
    DepthBoundBuilder builder(value);
    const bool parsed = Json::sax_parse(stream, &builder);
    // A fault of the frames comes first: the parser only saw the text end there.
    if (buffer.error()) return std::unexpected(hw_error_text(*buffer.error()));
    if (builder.too_deep()) return std::unexpected(std::string("recursion limit exceeded"));
    if (!parsed)
        return std::unexpected(builder.error().empty() ? std::string("the answer is not JSON") : builder.error());
    return value;
}

std::vector<std::string> hermes_wsl_arguments(const std::string& distribution, const std::string& linux_path,
                                              const Json& request) {
    return {"--distribution", distribution, "--exec", "timeout", "8s", "python3", "-I", "-c",
            std::string(hermes_wsl_reader_script()), linux_path,
            // A session id taken from a source reference may hold bytes that are not UTF-8:
            // they go out replaced (matching no row) rather than throwing out of the query.
            request.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

namespace {

// Only the head of the error stream is kept: a script that floods it must not flood the page,
// nor the memory.
constexpr std::size_t kStderrCap = 4096;

// Standard error of the child, read to its end: its head, or the text of the read that failed.
std::expected<std::string, std::string> read_wsl_stderr(platform::WslStdout& child) {
    std::string errors;
    std::array<char, 8192> buffer{};
    for (;;) {
        auto got = child.read_error(buffer.data(), buffer.size());
        if (!got) return std::unexpected(hw_error_text(got.error()));
        if (*got == 0) return errors;
        if (errors.size() < kStderrCap) errors.append(buffer.data(), std::min(*got, kStderrCap - errors.size()));
    }
}

// Standard output of the child, decoded frame by frame into the answer's value as it comes.
std::expected<Json, std::string> read_wsl_stdout_json(platform::WslStdout& child) {
    WslFrameReader frames([&child](char* buffer, std::size_t size) { return child.read(buffer, size); });
    auto value = parse_wsl_answer(frames);
    // The rest of a bad answer is read and dropped, so the script can finish its writes and
    // tell its own exit status.
    if (!value) {
        std::array<char, 8192> sink{};
        for (;;) {
            auto got = child.read(sink.data(), sink.size());
            if (!got || *got == 0) break;
        }
    }
    return value;
}

// Runs `body` on its own thread; `failed` is set when it ends by an exception.
std::thread hw_reader_thread(std::function<void()> body, bool& failed) {
    return std::thread([body = std::move(body), &failed] {
        try {
            body();
        } catch (...) {
            failed = true;
        }
    });
}

} // namespace

std::expected<Json, std::string> run_hermes_wsl_query(std::string_view db_path, Json request, const WslRunner& runner,
                                                      std::chrono::milliseconds deadline) {
    auto parsed = parse_wsl_unc_path(db_path);
    if (!parsed) return std::unexpected("Invalid Hermes WSL database path");
    const auto args = hermes_wsl_arguments(parsed->first, parsed->second, request);
    const auto until = std::chrono::steady_clock::now() + deadline;
    auto started = runner ? runner(args, deadline) : platform::open_wsl_stdout(args);
    if (!started) return std::unexpected("Failed to start Hermes WSL reader: " + hw_error_text(started.error()));
    platform::WslStdout& child = **started;

    std::optional<std::expected<std::string, std::string>> errors;
    bool error_thread_failed = false;
    std::optional<std::expected<Json, std::string>> answer;
    bool output_thread_failed = false;
    std::thread error_reader, output_reader;
    try {
        error_reader = hw_reader_thread([&] { errors = read_wsl_stderr(child); }, error_thread_failed);
        output_reader = hw_reader_thread([&] { answer = read_wsl_stdout_json(child); }, output_thread_failed);
    } catch (const std::system_error&) {
        child.kill();
        if (error_reader.joinable()) error_reader.join();
        return std::unexpected(std::string("Hermes WSL reader thread failed"));
    }

    std::optional<std::string> wait_failed;
    std::optional<platform::PipedChild::Exit> exit;
    for (;;) {
        auto polled = child.poll_exit();
        if (!polled) {
            child.kill();
            wait_failed = "Failed to wait for Hermes WSL reader: " + hw_error_text(polled.error());
            break;
        }
        if (*polled) {
            exit = **polled;
            break;
        }
        if (std::chrono::steady_clock::now() >= until) {
            child.kill();
            wait_failed = "Hermes WSL reader timed out";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever the script left running would hold the pipes open: it ends with the script.
    if (exit) child.kill();

    output_reader.join();
    error_reader.join();
    if (output_thread_failed || !answer) return std::unexpected(std::string("Hermes WSL reader thread failed"));
    if (error_thread_failed || !errors) return std::unexpected(std::string("Hermes WSL reader thread failed"));
    if (!*errors) return std::unexpected(std::move(*errors).error());
    if (wait_failed) return std::unexpected(std::move(*wait_failed));
    // A failing script always reports its own error, never a parse error of partial output.
    if (!exit->code || *exit->code != 0)
        return std::unexpected("Hermes WSL read failed (python3 is required): " +
                               std::string(core::text::trim_white_space(core::text::to_valid_utf8(**errors))));
    if (!*answer) return std::unexpected("Invalid Hermes WSL response: " + answer->error());
    return std::move(**answer);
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
    return R"PY(import json, math, pathlib, sqlite3, sys

FRAME_CHARS = 128 * 1024


def infinite(value):
    return isinstance(value, float) and not math.isfinite(value)


# An infinite real would go out as "Infinity", which is no JSON: the whole answer would be lost.
def plain(value):
    return None if isinstance(value, (bytes, bytearray, memoryview)) or infinite(value) else value


def as_rows(cursor):
    names = [d[0] for d in cursor.description or []]
    return [{n: plain(v) for n, v in zip(names, row) if not infinite(v)} for row in cursor]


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
    return [{"session_id": plain(r[0]), "content": plain(r[1])} for r in conn.execute(sql)]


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
    # One cell a writer stored as text that is not UTF-8 would fail the whole read; its odd
    # bytes are replaced, as the local reader does.
    conn.text_factory = lambda b: b.decode("utf-8", "replace")
    try:
        conn.execute("PRAGMA query_only=ON")
        conn.execute("BEGIN")
        result = answer(conn, request)
        conn.execute("ROLLBACK")
    finally:
        conn.close()
    for piece in json.JSONEncoder(ensure_ascii=False).iterencode(result):
        for start in range(0, len(piece), FRAME_CHARS):
            sys.stdout.write(json.dumps(piece[start:start + FRAME_CHARS], ensure_ascii=False) + "\n")


main()
)PY";
}

} // namespace quvix::clients::hermes
