#pragma once
// A lifecycle run's child with its output passed on as progress while it runs: the Windows
// installer batch and the uninstall inside WSL share it, so their lines reach the Apps page
// the same way.

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "services/tools/installer_output.h"
#include "services/tools/lifecycle.h"

namespace quvix::services::tools {

// What a child's runner tells while the child runs.
struct OutputStreams {
    // Each chunk of either stream as it is read.
    std::function<void(std::string_view chunk, bool is_error)> on_output;
    // A stream has ended: its unfinished last piece is a line of its own.
    std::function<void(bool is_error)> on_stream_end;
    // The child has ended: the line still held back is shown now (a runner that removes what
    // the run used calls it first; it is done again, as a no-op, once the runner returns).
    std::function<void()> on_run_end;
};

// Starts a prepared child through `start` (its program, arguments and environment fixed by
// the caller, the streams handed to it) and reports its output: each stream cut into lines of
// its own at LF and CR, every line an "output" at most once per 150 ms across both streams,
// the line still held back reported once the child has ended. A runner that cannot start the
// child reports nothing. The answer is the runner's own: the captured streams and exit code,
// or the start error, which the caller words.
template <class Start>
std::invoke_result_t<Start, const OutputStreams&> run_process_streaming_output(Start&& start,
                                                                               const ToolLifecycleReporter& reporter) {
    OutputThrottle throttle([&reporter](const std::string& line) {
        report_lifecycle_progress(reporter, ToolLifecycleStage::Output, line);
    });
    // One splitter per stream, one throttle for the run: a piece of a line on one stream is
    // never finished by the other stream's bytes.
    LineSplitter out_lines(throttle);
    LineSplitter error_lines(throttle);
    const auto finish = [&out_lines, &error_lines, &throttle] {
        out_lines.finish();
        error_lines.finish();
        throttle.flush();
    };
    OutputStreams streams;
    streams.on_output = [&out_lines, &error_lines](std::string_view chunk, bool is_error) {
        (is_error ? error_lines : out_lines).feed(chunk);
    };
    // So of two streams that end without a line break, the one that ended last gives the line
    // left on screen.
    streams.on_stream_end = [&out_lines, &error_lines](bool is_error) {
        (is_error ? error_lines : out_lines).finish();
    };
    streams.on_run_end = finish;
    auto run = std::forward<Start>(start)(std::as_const(streams));
    // A run that ended on another path (a failed wait) still shows what it had read.
    finish();
    return run;
}

} // namespace quvix::services::tools
