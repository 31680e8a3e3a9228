/*
 * Finds a call's command by name, runs its body on the caller's thread or the task pool, and sends
 * the outcome through the call's responder. The responder's atomic flag lets one answer through,
 * so a body may send shared text itself and the outcome that follows is dropped. Large answers are
 * written in pieces, or joined into one JSON text where the shell takes none. Queued tasks keep a
 * pointer to the table's entry and a reference to the application, so both must outlive them.
 */
#include "app/dispatch.h"

#include <fmt/format.h>

#include "core/fatal.h"

namespace quvix::app {

void CommandResponder::reply(bool ok, Json value) {
    bool expected = false;
    // Of several replies at once, one swaps false for true and the rest return. The flag is set
    // before the callback runs, so answered() can be true while the answer is still being sent.
    if (!m_answered.compare_exchange_strong(expected, true)) return; // answered already
    if (m_fn) m_fn(ok, std::move(value));
}

namespace {

std::string joined_text(const CommandResponder::AnswerText& text) {
    std::string out;
    out.reserve(text.size());
    std::string piece;
    for (std::size_t i = 0; i < text.piece_count(); ++i) {
        text.write_piece(i, piece);
        out += piece;
    }
    return out;
}

// Written piece by piece as it is sent, so that only the bytes themselves are held.
class ByteListText final : public app::CommandResponder::AnswerText {
  public:
    explicit ByteListText(std::string bytes) : m_bytes(std::move(bytes)) {
        // Two brackets, a comma between neighbours, then each value's digits: bytes 137, 80, 7
        // give 2 + 2 + 6 = 10, the length of "[137,80,7]". It must match what write_piece
        // produces.
        m_size = 2 + (m_bytes.empty() ? 0 : m_bytes.size() - 1);
        for (unsigned char c : m_bytes) m_size += c >= 100 ? 3 : c >= 10 ? 2 : 1;
    }
    std::size_t size() const override { return m_size; }
    std::size_t piece_count() const override {
        // Empty input still has one piece, which writes "[]".
        return std::max<std::size_t>(1, (m_bytes.size() + kPieceBytes - 1) / kPieceBytes);
    }
    void write_piece(std::size_t index, std::string& out) const override {
        out.clear();
        const std::size_t from = index * kPieceBytes;
        const std::size_t to = std::min(m_bytes.size(), from + kPieceBytes);
        out.reserve((to - from) * 4 + 2);
        if (index == 0) out += '[';
        for (std::size_t at = from; at < to; ++at) {
            // Tests the position in the whole list, so a later piece starts with the comma that
            // parts it from the one before.
            if (at > 0) out += ',';
            const auto c = static_cast<unsigned char>(m_bytes[at]);
            if (c >= 100) out += static_cast<char>('0' + c / 100);
            // The remainder keeps an inner zero: 105 gives 1, 0, 5.
            if (c >= 10) out += static_cast<char>('0' + c / 10 % 10);
            out += static_cast<char>('0' + c % 10);
        }
        if (index + 1 == piece_count()) out += ']';
    }

  private:
    static constexpr std::size_t kPieceBytes = 64 * 1024;
    std::string m_bytes;
    std::size_t m_size = 0;
};

class BinaryAnswer final : public app::CommandResponder::AnswerText {
  public:
    explicit BinaryAnswer(std::string bytes) : m_bytes(std::move(bytes)) {}
    std::size_t size() const override { return m_bytes.size(); }
    std::size_t piece_count() const override {
        return std::max<std::size_t>(1, (m_bytes.size() + kPieceBytes - 1) / kPieceBytes);
    }
    void write_piece(std::size_t index, std::string& out) const override {
        // The last piece may be shorter; the clamp keeps the start within the string, as assign
        // throws beyond its end.
        const std::size_t from = std::min(m_bytes.size(), index * kPieceBytes);
        out.assign(m_bytes, from, kPieceBytes);
    }
    std::string_view content_type() const override { return "application/octet-stream"; }
    // The pieces are raw bytes, so joining them would not be JSON; the list form is built instead.
    std::string whole_json() const override { return joined_text(ByteListText(m_bytes)); }

  private:
    static constexpr std::size_t kPieceBytes = 256 * 1024;
    std::string m_bytes;
};

} // namespace

std::string CommandResponder::AnswerText::whole_json() const { return joined_text(*this); }

CommandResponder::SharedText binary_answer(std::string bytes) {
    return std::make_shared<const BinaryAnswer>(std::move(bytes));
}

void CommandResponder::reply_shared_text(SharedText text) {
    // Checked before the flag is claimed, because reply claims it itself and would otherwise drop
    // this answer.
    if (!m_shared) {
        reply(true, raw_json_text(text->whole_json()));
        return;
    }
    bool expected = false;
    if (!m_answered.compare_exchange_strong(expected, true)) return;
    m_shared(std::move(text));
}

CommandOutcome answer_shared_text(CommandContext& ctx, CommandResponder::SharedText text) {
    if (!ctx.responder) return raw_json_text(text->whole_json());
    ctx.responder->reply_shared_text(std::move(text));
    // A placeholder: run_and_answer passes it to reply, which ignores it.
    return Json(nullptr);
}

void CommandTable::add(CommandEntry entry) {
    // Copied first, since the entry is moved away before the fatal text needs its name.
    auto name = entry.name;
    auto [it, inserted] = m_entries.emplace(name, std::make_unique<CommandEntry>(std::move(entry)));
    if (!inserted) fatal_error("command registered twice: " + name);
}

const CommandEntry* CommandTable::find(std::string_view name) const {
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : it->second.get();
}

// The order is that of the hash map, so a caller must not rely on it.
std::vector<const CommandEntry*> CommandTable::entries() const {
    std::vector<const CommandEntry*> out;
    out.reserve(m_entries.size());
    for (const auto& [_, e] : m_entries) out.push_back(e.get());
    return out;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

namespace {

void run_and_answer(const CommandEntry& entry, Application& app, const Payload& payload, std::string_view window,
                    CommandResponder& responder) {
    CommandContext ctx{entry.name, payload, app, window, &responder};
    CommandOutcome outcome;
    try {
        outcome = entry.body(ctx);
    } catch (const std::exception& e) {
        // A body that throws is our bug; the page still gets exactly one answer.
        outcome = std::unexpected(Json(std::string(e.what())));
    }
    if (outcome)
        responder.reply(true, std::move(*outcome));
    else
        responder.reply(false, std::move(outcome.error()));
}

} // namespace

bool dispatch_command(const CommandTable& table, Application& app, CommandInvocation invocation) {
    const CommandEntry* entry = table.find(invocation.name);
    if (!entry) return false;
    auto responder = invocation.responder;
    switch (entry->kind) {
    case CommandKind::InPlace:
    case CommandKind::BuiltIn:
        run_and_answer(*entry, app, invocation.payload, invocation.window_label, *responder);
        return true;
    case CommandKind::Task:
        if (entry->reads_invocation()) {
            // The task owns the invocation, because the context only refers to its payload and
            // window label.
            app.tasks().post([entry, &app, inv = std::move(invocation)]() mutable {
                run_and_answer(*entry, app, inv.payload, inv.window_label, *inv.responder);
            });
        } else {
            // The task takes only the responder; whatever the page sent is released now.
            app.tasks().post([entry, &app, responder] {
                static const Payload empty = Payload::from_json(Json::object());
                // The body sees no arguments and the window "main", whichever window called, so a
                // command that needs either must be marked Read.
                run_and_answer(*entry, app, empty, "main", *responder);
            });
        }
        // True here means queued; the answer comes later from the pool.
        return true;
    }
    return true;
}

Result<database::DatabaseHandle*> require_database(CommandContext& ctx) {
    return app::require_database(ctx.app.state<app::AppState>());
}

} // namespace quvix::app
