#pragma once
// Signing a Claude account in: Claude Code's own `claude auth login` runs as a child whose
// configuration folder is a fresh account folder. The start waits for the sign-in link the
// child prints; the user finishes in the browser or pastes the code (written to the child's
// input) or the final address (sent only to the child's callback on loopback); the poll
// turns the finished folder into a stored account. A second start, a cancellation or a
// failure ends the child's whole tree and removes the folder without following its links.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/claude/signin/account_state.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::platform {
class PipedChild;
}

namespace quvix::app {
class Application;
struct AppState;
} // namespace quvix::app

namespace quvix::clients::claude::signin {

struct ClaudeLoginOutcome {
    std::string message;
    bool ok = false;
};

// What the threads of one running sign-in share: its two watchers and waiter, the start's link
// wait, the paste command and a discard.
struct ClaudeLoginRun {
    std::atomic<bool> cancel{false};
    std::atomic<bool> exited{false};
    // The limit after which the waiter ends the child; a test may shorten it while it runs.
    std::atomic<std::int64_t> deadline_ms{600'000};
    std::mutex mutex; // the fields below up to `after_finish`
    std::condition_variable changed;
    std::vector<std::string> links;
    std::string last_line;
    std::optional<ClaudeLoginOutcome> outcome;
    bool outcome_taken = false;
    bool finished = false; // the waiter has ended, the outcome (if any) is sent
    std::function<void()> after_finish;
    // The child's input while it runs; a write and the close never overlap.
    std::mutex input_mutex;
    platform::PipedChild* input = nullptr;
};

struct ClaudeLoginFlow {
    std::string local_id;
    std::string link;
    std::shared_ptr<ClaudeLoginRun> run;
    std::optional<std::uint16_t> callback_port;
    bool browser_opened = false;
};

// Starts the watchers of both output streams and the waiter of a launched child; the waiter ends the child's
// tree when `cancel` is raised or `deadline` passes.
std::shared_ptr<ClaudeLoginRun> start_claude_login_driver(std::unique_ptr<platform::PipedChild> child,
                                                          std::chrono::milliseconds deadline);
// One line to the child's input; `claude.account.login_over` once it has ended.
Result<void> write_claude_login_code(ClaudeLoginRun& run, std::string_view line);
// Raises the cancel flag; the account folders go once the child has ended.
void discard_claude_login_dirs(const std::filesystem::path& data_dir, const ClaudeLoginFlow& flow);
// Blocks until the waiter of `run` has finished (tests, and the state's end).
void wait_claude_login_finished(ClaudeLoginRun& run);

// The sign-in link a starting child gives: `.opened-url` as soon as it holds one, else the
// first link the child printed once it has settled; an error when the child ends or stays
// silent first.
struct ClaudeLoginLink {
    std::string link;
    bool from_file = false;
};
Result<ClaudeLoginLink> wait_claude_login_link(const ClaudeLoginTimes& times, ClaudeLoginRun& run,
                                               const std::filesystem::path& opened);

struct ClaudeLoginStarted {
    std::string local_id;
    std::string link;
    bool browser_opened = false;
};
Result<ClaudeLoginStarted> start_claude_login(app::Application& app, ClaudeAccountState& state, bool copy_link);

// None: still pending; else the page's account record or the error text.
std::expected<std::optional<Json>, std::string> poll_claude_login(app::Application& app, ClaudeAccountState& state,
                                                                  const app::AppState& app_state,
                                                                  const std::string& flow_id);
bool cancel_claude_login(ClaudeAccountState& state, const std::string& flow_id);
Result<void> submit_claude_login_paste(app::Application& app, ClaudeAccountState& state, const std::string& flow_id,
                                       const std::string& pasted);

// Cancels every pending sign-in and waits for each child to end (the program's end).
void end_claude_logins(ClaudeAccountState& state);

} // namespace quvix::clients::claude::signin
