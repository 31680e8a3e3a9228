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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "platform/process.h"

namespace quvix::clients::hermes {

// (distribution, Linux path) of a WSL share path; none for any other path.
std::optional<std::pair<std::string, std::string>> parse_wsl_unc_path(std::string_view path);
bool is_wsl_unc_path(std::string_view path);

// The answer's JSON text joined from its frames; the error says what is wrong with a frame.
std::expected<std::string, std::string> decode_wsl_frames(std::string_view output);

// The fixed reader script (run by python3 -I -c).
std::string_view hermes_wsl_reader_script();

// How the bridge runs wsl.exe: the platform's own by default, a fake in tests.
using WslRunner =
    std::function<Result<platform::ProcessOutput>(const std::vector<std::string>&, std::chrono::milliseconds)>;

// The arguments of wsl.exe for one request.
std::vector<std::string> hermes_wsl_arguments(const std::string& distribution, const std::string& linux_path,
                                              const Json& request);

// Runs one request ({"operation": "scan"}, {"operation": "messages", "session_id": ...} or a
// "cell" request) against the database at a WSL share path; the decoded answer or the error.
std::expected<Json, std::string> run_hermes_wsl_query(std::string_view db_path, Json request,
                                                      const WslRunner& runner = {});

// One cell of table messages (column "content", "reasoning" or "tool_calls") read inside the
// distribution, for the content view: its text, the bridge's error as it is, or
// "引用的内容不是文本" when the answer is not a text.
std::expected<std::string, std::string> read_hermes_wsl_cell(std::string_view db_path, std::string_view session_id,
                                                             std::string_view row_id, std::string_view column,
                                                             const WslRunner& runner = {});

} // namespace quvix::clients::hermes
