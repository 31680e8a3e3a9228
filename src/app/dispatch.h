#pragma once
// The command dispatcher: matches a call's name against the fixed command table and hands
// the call to that command's handler, in place or as a task.

#include <atomic>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "app/app_state.h"
#include "app/application.h"
#include "core/codec/args.h"

namespace quvix::app {

// The one-shot reply handle of a call: answers exactly once, with success and a JSON
// value or with failure and an error value (as a rule a string).
class CommandResponder {
  public:
    using ReplyFn = std::function<void(bool ok, Json value)>;
    // A successful answer whose JSON text is shared (calls at once that share one large list)
    // and written piece by piece as it is sent: a shell that can send it so takes one piece at
    // a time, and no one holds the whole text.
    class AnswerText {
      public:
        virtual ~AnswerText() = default;
        // The whole text's length in bytes, known before any piece is written.
        virtual std::size_t size() const = 0;
        virtual std::size_t piece_count() const = 0;
        // Piece `index` of the text, written into `out` (what it held is replaced). Pieces may
        // be written by several callers at once.
        virtual void write_piece(std::size_t index, std::string& out) const = 0;
        // What the pieces are: JSON text, or the raw bytes of a binary answer.
        virtual std::string_view content_type() const { return "application/json"; }
        // The answer as one JSON text, for a caller that takes no piece and no binary answer.
        virtual std::string whole_json() const;
    };
    using SharedText = std::shared_ptr<const AnswerText>;
    using SharedTextFn = std::function<void(SharedText text)>;
    explicit CommandResponder(ReplyFn fn, SharedTextFn shared = {})
        : m_fn(std::move(fn)), m_shared(std::move(shared)) {}
    void reply(bool ok, Json value);
    // Answers with the text; without a shell of its own for it, as a raw-text value (a copy).
    void reply_shared_text(SharedText text);
    bool answered() const { return m_answered.load(); }

  private:
    ReplyFn m_fn;
    SharedTextFn m_shared;
    std::atomic<bool> m_answered{false};
};

// The shell's record of one call.
struct CommandInvocation {
    std::string name;
    Payload payload;
    std::string window_label = "main";
    std::map<std::string, std::string> headers;
    std::shared_ptr<CommandResponder> responder;
};

// What a command body gets: its name, its arguments, the application and the window.
struct CommandContext {
    std::string_view command;
    const Payload& payload;
    Application& app;
    std::string_view window_label;
    // The call's reply handle, for a body that answers with shared text (answer_shared_text).
    CommandResponder* responder = nullptr;

    ArgReader args() const { return ArgReader(command, payload); }
};

// A body's answer: the JSON result, or the error value (as a rule the display text).
using CommandOutcome = std::expected<Json, Json>;
using CommandBody = std::function<CommandOutcome(CommandContext&)>;

enum class CommandKind : std::uint8_t { InPlace, BuiltIn, Task };

// Whether a task's body reads the call (its arguments, its window) or only answers it: the
// page's payload of a task that reads nothing is let go as soon as the task is queued. A
// command run in place reads the call where it is; for it this says nothing.
enum class CommandInput : std::uint8_t { Read, Unused };

struct CommandEntry {
    std::string name;
    CommandKind kind;
    CommandInput input;
    CommandBody body;

    bool reads_invocation() const { return input == CommandInput::Read; }
};

class CommandTable {
  public:
    // Adding a name twice is a programming error (the table is fixed at build time).
    void add(CommandEntry entry);
    const CommandEntry* find(std::string_view name) const;
    std::vector<const CommandEntry*> entries() const;
    std::size_t size() const { return m_entries.size(); }

  private:
    // Transparent hash and compare: a call's name is looked up as a string_view, so
    // matching a name builds no temporary string.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, std::unique_ptr<CommandEntry>, NameHash, std::equal_to<>> m_entries;
};

// Returns true when the name is in the table, whatever the command's own outcome; false
// for an unknown name, which the shell answers with not_found_text.
bool dispatch_command(const CommandTable& table, Application& app, CommandInvocation invocation);

// "Command <name> not found"
std::string command_not_found_text(std::string_view name);

// ---- helpers for command bodies -----------------------------------------------------

inline CommandOutcome fail_with(const AppError& error) { return std::unexpected(Json(error.display())); }

template <class T> CommandOutcome to_outcome(Result<T> r) {
    if (!r) return fail_with(r.error());
    if constexpr (std::is_void_v<T>)
        return Json(nullptr);
    else if constexpr (std::is_convertible_v<T, Json>)
        return Json(std::move(*r));
    else
        return core::codec::Codec<T>::write(*r);
}

// Answers the call with JSON text that other answers share, sent as it is where the shell can;
// the outcome returned after it is not sent (the call has its answer).
CommandOutcome answer_shared_text(CommandContext& ctx, CommandResponder::SharedText text);
// A binary answer: `bytes` themselves, sent as "application/octet-stream" by a shell that
// sends pieces, and to a caller that takes only JSON as the text of a list of their values
// ("[137,80,…]"), written out without a JSON array of its own (a picture of 20 MiB would be
// twenty million values, over 300 MB).
CommandResponder::SharedText binary_answer(std::string bytes);
// The main managed state's database: the one way commands reach it, so a state whose
// database is not open answers the same error everywhere. The handle lives as long as the
// state, which outlives every command.
Result<database::DatabaseHandle*> require_database(CommandContext& ctx);

// Runs `fn` on the blocking pool and waits for it: file, database and process work does
// not occupy a task thread while it blocks.
template <class F> auto run_blocking(Application& app, F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
        app.blocking().run_and_wait([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &fn);
    } else {
        struct Call {
            std::remove_reference_t<F>* fn;
            std::optional<R> result;
        } call{&fn, std::nullopt};
        app.blocking().run_and_wait(
            [](void* c) {
                auto* call = static_cast<Call*>(c);
                call->result.emplace((*call->fn)());
            },
            &call);
        return std::move(*call.result);
    }
}

// As run_blocking; a job that ends by throwing answers `on_throw(what it said)` instead, whose
// type is the answer's (the job's result converts to it).
template <class F, class OnThrow>
auto run_blocking_or(Application& app, F&& fn, OnThrow&& on_throw) -> decltype(on_throw(std::string())) {
    try {
        return run_blocking(app, std::forward<F>(fn));
    } catch (const std::exception& e) {
        return on_throw(std::string(e.what()));
    }
}

// A command's job on the blocking pool; one that ends by throwing answers `prefix` followed by
// what it said.
template <class F> CommandOutcome run_blocking_command(Application& app, std::string_view prefix, F&& fn) {
    return run_blocking_or(app, std::forward<F>(fn), [prefix](const std::string& what) -> CommandOutcome {
        return std::unexpected(Json(std::string(prefix) + what));
    });
}

} // namespace quvix::app
