#include "commands/session_content.h"

#include <string>

#include "app/dispatch.h"
#include "commands/arg_bounds.h"
#include "records/session.h"
#include "services/session/session_blocks_page.h"
#include "services/session/session_delete.h"
#include "services/session/session_export.h"
#include "services/session/session_images.h"

// An argument or the command's argument error.
#define SESSION_CONTENT_ARG(expr)                                                                  \
    ({                                                                                             \
        auto&& arg_result_ = (expr);                                                               \
        if (!arg_result_) return fail_with(arg_result_.error());                                   \
        *std::move(arg_result_);                                                                   \
    })

namespace quvix {

namespace {

namespace ss = services::session;

// Runs a body on the blocking pool; a job that dies gives "<action><why>".
template <class F> auto content_blocking(Application& app, const char* action, F&& fn) -> decltype(fn()) {
    try {
        return run_blocking(app, std::forward<F>(fn));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(action) + e.what());
    }
}

template <class T> CommandOutcome content_outcome(const std::expected<T, std::string>& r, const auto& to_json) {
    if (!r) return std::unexpected(Json(r.error()));
    return to_json(*r);
}

CommandOutcome get_session_block_content_command(CommandContext& ctx) {
    auto args = ctx.args();
    auto provider = SESSION_CONTENT_ARG(args.get<std::string>("providerId"));
    auto source = SESSION_CONTENT_ARG(args.get_with("sourcePath", bounded_text(kMaxPathTextBytes)));
    auto ref = SESSION_CONTENT_ARG(args.get<ContentRef>("contentRef"));
    auto offset = SESSION_CONTENT_ARG(args.get_optional<std::uint32_t>("offset"));
    auto limit = SESSION_CONTENT_ARG(args.get_optional<std::uint32_t>("limit"));
    auto page = content_blocking(ctx.app, "Failed to load block content: ",
                                 [&] { return ss::get_session_block_content(provider, source, ref, offset, limit); });
    return content_outcome(page, ss::session_block_page_json);
}

// The image's bytes as a list of byte values, which the page turns into a Uint8Array.
CommandOutcome get_session_image_command(CommandContext& ctx) {
    auto args = ctx.args();
    auto provider = SESSION_CONTENT_ARG(args.get<std::string>("providerId"));
    auto source = SESSION_CONTENT_ARG(args.get_with("sourcePath", bounded_text(kMaxPathTextBytes)));
    auto image = SESSION_CONTENT_ARG(args.get<ImageRef>("image"));
    auto bytes = content_blocking(ctx.app, "Failed to load session image: ",
                                  [&] { return ss::get_session_image(provider, source, image); });
    return content_outcome(bytes, [](const std::string& b) {
        Json out = Json::array();
        for (unsigned char c : b) out.push_back(c);
        return out;
    });
}

CommandOutcome delete_session_command(CommandContext& ctx) {
    auto args = ctx.args();
    auto provider = SESSION_CONTENT_ARG(args.get<std::string>("providerId"));
    auto session = SESSION_CONTENT_ARG(args.get<std::string>("sessionId"));
    auto source = SESSION_CONTENT_ARG(args.get_with("sourcePath", bounded_text(kMaxPathTextBytes)));
    auto removed = content_blocking(ctx.app, "Failed to delete session: ",
                                    [&] { return ss::delete_provider_session(provider, session, source); });
    return content_outcome(removed, [](bool b) { return Json(b); });
}

CommandOutcome delete_sessions_command(CommandContext& ctx) {
    auto items = SESSION_CONTENT_ARG(ctx.args().get<std::vector<DeleteSessionRequest>>("items"));
    std::expected<std::vector<SessionDeleteResult>, std::string> results;
    try {
        results = run_blocking(ctx.app, [&] { return ss::delete_provider_sessions(items); });
    } catch (const std::exception& e) {
        results = std::unexpected(std::string("Failed to delete sessions: ") + e.what());
    }
    return content_outcome(results, [](const std::vector<SessionDeleteResult>& list) {
        Json out = Json::array();
        for (const auto& r : list) out.push_back(core::codec::write_session_delete_result(r));
        return out;
    });
}

CommandOutcome export_session_markdown_command(CommandContext& ctx) {
    auto args = ctx.args();
    auto name = SESSION_CONTENT_ARG(args.get<std::string>("defaultName"));
    auto content = SESSION_CONTENT_ARG(args.get<std::string>("content"));
    auto saved = content_blocking(ctx.app, "打开保存对话框失败: ",
                                  [&] { return ss::export_session_markdown(name, content); });
    return content_outcome(saved, [](const std::optional<std::string>& path) { return path ? Json(*path) : Json(nullptr); });
}

CommandOutcome reveal_session_path_command(CommandContext& ctx) {
    auto path = SESSION_CONTENT_ARG(ctx.args().get_with("path", bounded_text(kMaxPathTextBytes)));
    auto shown = content_blocking(ctx.app, "Failed to reveal path: ", [&] { return ss::reveal_session_path(path); });
    return content_outcome(shown, [](bool b) { return Json(b); });
}

CommandOutcome launch_session_terminal_command(CommandContext& ctx) {
    auto args = ctx.args();
    auto command = SESSION_CONTENT_ARG(args.get_with("command", bounded_text(kMaxPathTextBytes)));
    auto cwd = SESSION_CONTENT_ARG(args.get_optional_with("cwd", bounded_text(kMaxPathTextBytes)));
    (void)SESSION_CONTENT_ARG(args.get_optional<std::string>("customConfig"));
    // The provider match and its launch run in this task; only the plain resume goes to the
    // blocking pool.
    if (auto resumed = ss::resume_in_provider_profile(ctx.app.state<store::AppState>(), command, cwd))
        return content_outcome(*resumed, [](bool b) { return Json(b); });
    auto launched = content_blocking(ctx.app, "Failed to launch terminal: ",
                                     [&] { return ss::plain_resume_in_terminal(command, cwd); });
    return content_outcome(launched, [](bool b) { return Json(b); });
}

} // namespace

void register_session_content_commands(CommandTable& table) {
    table.add(CommandEntry{"get_session_block_content", CommandKind::Task, CommandInput::Read,
                           get_session_block_content_command});
    table.add(CommandEntry{"get_session_image", CommandKind::Task, CommandInput::Read, get_session_image_command});
    table.add(CommandEntry{"delete_session", CommandKind::Task, CommandInput::Read, delete_session_command});
    table.add(CommandEntry{"delete_sessions", CommandKind::Task, CommandInput::Read, delete_sessions_command});
    table.add(CommandEntry{"export_session_markdown", CommandKind::Task, CommandInput::Read,
                           export_session_markdown_command});
    table.add(CommandEntry{"reveal_session_path", CommandKind::Task, CommandInput::Read, reveal_session_path_command});
    table.add(CommandEntry{"launch_session_terminal", CommandKind::Task, CommandInput::Read,
                           launch_session_terminal_command});
}

} // namespace quvix

#undef SESSION_CONTENT_ARG
