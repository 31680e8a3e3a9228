#pragma once
// Reading a Hermes database that lies inside a WSL distribution. Windows sees such a file
// only through a WSL share path (\\wsl$\<distribution>\... or \\wsl.localhost\...), and
// SQLite cannot lock a file there. So the database is read inside the distribution: wsl.exe
// runs python3 with a fixed read-only reader script; the database path and the request go as
// separate arguments, never through a shell, and the answer comes back on standard output as
// lines, each a JSON string holding the next piece of the answer's JSON text.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "platform/process.h"
#include "platform/wsl.h"

namespace quvix::clients::hermes {

// (distribution, Linux path) of a WSL share path; none for any other path.
std::optional<std::pair<std::string, std::string>> parse_wsl_unc_path(std::string_view path);
bool is_wsl_unc_path(std::string_view path);

// Where the frame reader pulls its bytes from: how many were placed in the buffer (at least
// 1 for a non-zero size), 0 at the end, or the source's error.
using WslByteSource = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Turns the frames of the reader script's output back into the answer's JSON text, pulled
// a buffer at a time: it holds one frame line (at most kWslFrameLimit bytes, its line feed
// included) and the text decoded from it, never the whole answer. A frame that is too long,
// cut short or not a single JSON string fails the read with a message of its own.
class WslFrameReader {
  public:
    static constexpr std::size_t kWslFrameLimit = 1'048'576;

    explicit WslFrameReader(WslByteSource source);
    // Up to `size` bytes of the answer's text: how many, 0 at its end, or the error (the
    // source's unchanged). A zero size reads nothing from the source.
    Result<std::size_t> read(char* buffer, std::size_t size);

  private:
    Result<bool> next_frame(); // false at the end of the output
    WslByteSource m_source;
    std::string m_buffer; // source bytes taken, not yet part of a line
    std::size_t m_buffer_pos = 0;
    bool m_source_ended = false;
    std::string m_piece; // the decoded text of the last frame
    std::size_t m_piece_pos = 0;
};

// The one JSON value the frames carry, parsed as they are read; the error says what is wrong
// with a frame or with the answer.
std::expected<Json, std::string> parse_wsl_answer(WslFrameReader& frames);

// The fixed reader script (run by python3 -I -c).
std::string_view hermes_wsl_reader_script();

// How the bridge starts wsl.exe (its standard output and standard error read as they come):
// the platform's own by default, a fake in tests.
using WslRunner = std::function<Result<std::unique_ptr<platform::WslStdout>>(const std::vector<std::string>&,
                                                                             std::chrono::milliseconds)>;

// The arguments of wsl.exe for one request.
std::vector<std::string> hermes_wsl_arguments(const std::string& distribution, const std::string& linux_path,
                                              const Json& request);

// The longest a query may take from its start; past it wsl.exe is killed. Inside, `timeout`
// stops python3 sooner; this one stops a distribution that does not even start.
inline constexpr std::chrono::milliseconds kHermesWslDeadline{10'000};

// Runs one request ({"operation": "scan"}, {"operation": "messages", "session_id": ...} or a
// "cell" request) against the database at a WSL share path; the decoded answer or the error.
// Blocks until wsl.exe has ended (at most `deadline`).
std::expected<Json, std::string> run_hermes_wsl_query(std::string_view db_path, Json request,
                                                      const WslRunner& runner = {},
                                                      std::chrono::milliseconds deadline = kHermesWslDeadline);

// One cell of table messages (column "content", "reasoning" or "tool_calls") read inside the
// distribution, for the content view: its text, the bridge's error as it is, or
// "引用的内容不是文本" when the answer is not a text.
std::expected<std::string, std::string> read_hermes_wsl_cell(std::string_view db_path, std::string_view session_id,
                                                             std::string_view row_id, std::string_view column,
                                                             const WslRunner& runner = {});

} // namespace quvix::clients::hermes
