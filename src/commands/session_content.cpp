#include "commands/session_content.h"

#include <string>

#include "app/dispatch.h"
#include "commands/arg_bounds.h"
#include "records/session.h"
#include "services/launch/agy_resume.h"
#include "services/session/session_blocks_page.h"
#include "services/session/session_delete.h"
#include "services/session/session_export.h"
#include "services/session/session_images.h"

// An argument or the command's argument error.
#define SESSION_CONTENT_ARG(expr)                                                                                      \
    ({                                                                                                                 \
        auto&& arg_result_ = (expr);                                                                                   \
        if (!arg_result_) return app::fail_with(arg_result_.error());                                                  \
        *std::move(arg_result_);                                                                                       \
    })

namespace quvix::commands {

namespace {

namespace ss = services::session;

// Runs a body on the blocking pool; a job that dies gives "<action><why>".
template <class F> auto content_blocking(app::Application& app, const char* action, F&& fn) -> decltype(fn()) {
    return app::run_blocking_or(app, std::forward<F>(fn), [action](const std::string& what) -> decltype(fn()) {
        return std::unexpected(std::string(action) + what);
    });
}

template <class T> app::CommandOutcome content_outcome(const std::expected<T, std::string>& r, const auto& to_json) {
    if (!r) return std::unexpected(Json(r.error()));
    return to_json(*r);
}

app::CommandOutcome get_session_block_content_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto provider = SESSION_CONTENT_ARG(args.get<std::string>("providerId"));
    auto source = SESSION_CONTENT_ARG(args.get_with("sourcePath", bounded_text(kMaxPathTextBytes)));
    auto ref = SESSION_CONTENT_ARG(args.get<ContentRef>("contentRef"));
    auto offset = SESSION_CONTENT_ARG(args.get_optional<std::uint32_t>("offset"));
    auto limit = SESSION_CONTENT_ARG(args.get_optional<std::uint32_t>("limit"));
    auto page = content_blocking(ctx.app, "Failed to load block content: ", [&] {
        return ss::get_session_block_content(provider, source, ref, offset, limit);
    });
    return content_outcome(page, ss::session_block_page_json);
}

// The image's bytes themselves, as a binary answer.
app::CommandOutcome get_session_image_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto provider = SESSION_CONTENT_ARG(args.get<std::string>("providerId"));
    auto source = SESSION_CONTENT_ARG(args.get_with("sourcePath", bounded_text(kMaxPathTextBytes)));
    auto image = SESSION_CONTENT_ARG(args.get<ImageRef>("image"));
    auto bytes = content_blocking(
        ctx.app, "Failed to load session image: ", [&] { return ss::get_session_image(provider, source, image); });
    if (!bytes) return std::unexpected(Json(bytes.error()));
    return app::answer_shared_text(ctx, app::binary_answer(std::move(*bytes)));
}

app::CommandOutcome delete_session_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto provider = SESSION_CONTENT_ARG(args.get<std::string>("providerId"));
    auto session = SESSION_CONTENT_ARG(args.get<std::string>("sessionId"));
    auto source = SESSION_CONTENT_ARG(args.get_with("sourcePath", bounded_text(kMaxPathTextBytes)));
    auto removed = content_blocking(
        ctx.app, "Failed to delete session: ", [&] { return ss::delete_provider_session(provider, session, source); });
    return content_outcome(removed, [](bool b) { return Json(b); });
}

app::CommandOutcome delete_sessions_command(app::CommandContext& ctx) {
    // Each item's path is bounded as the single delete bounds its own, before any is acted on.
    auto items = SESSION_CONTENT_ARG(ctx.args().get_with(
        "items", [](const Json& value) -> core::codec::ReadResult<std::vector<DeleteSessionRequest>> {
            auto list = core::codec::Codec<std::vector<DeleteSessionRequest>>::read(value);
            if (!list) return list;
            for (std::size_t i = 0; i < list->size(); ++i)
                if ((*list)[i].source_path.size() > kMaxPathTextBytes)
                    return std::unexpected(core::codec::ReadError(
                        fmt::format("[{}].sourcePath: text longer than {} bytes", i, kMaxPathTextBytes)));
            return list;
        }));
    std::expected<std::vector<SessionDeleteResult>, std::string> results;
    try {
        results = app::run_blocking(ctx.app, [&] { return ss::delete_provider_sessions(items); });
    } catch (const std::exception& e) {
        results = std::unexpected(std::string("Failed to delete sessions: ") + e.what());
    }
    return content_outcome(results, [](const std::vector<SessionDeleteResult>& list) {
        Json out = Json::array();
        for (const auto& r : list) out.push_back(core::codec::write_session_delete_result(r));
        return out;
    });
}

app::CommandOutcome export_session_markdown_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto name = SESSION_CONTENT_ARG(args.get<std::string>("defaultName"));
    auto content = SESSION_CONTENT_ARG(args.get<std::string>("content"));
    auto saved =
        content_blocking(ctx.app, "打开保存对话框失败: ", [&] { return ss::export_session_markdown(name, content); });
    return content_outcome(saved,
                           [](const std::optional<std::string>& path) { return path ? Json(*path) : Json(nullptr); });
}

app::CommandOutcome reveal_session_path_command(app::CommandContext& ctx) {
    auto path = SESSION_CONTENT_ARG(ctx.args().get_with("path", bounded_text(kMaxPathTextBytes)));
    auto shown = content_blocking(ctx.app, "Failed to reveal path: ", [&] { return ss::reveal_session_path(path); });
    return content_outcome(shown, [](bool b) { return Json(b); });
}

app::CommandOutcome launch_session_terminal_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto command = SESSION_CONTENT_ARG(args.get_with("command", bounded_text(kMaxPathTextBytes)));
    auto cwd = SESSION_CONTENT_ARG(args.get_optional_with("cwd", bounded_text(kMaxPathTextBytes)));
    (void)SESSION_CONTENT_ARG(args.get_optional<std::string>("customConfig"));
    // The provider match runs in this task; the launch writes its files and starts the terminal
    // on the blocking pool, as every provider terminal does.
    auto match = ss::find_provider_profile_resume(ctx.app.state<app::AppState>(), command);
    if (!match) return std::unexpected(Json(match.error()));
    if (*match) {
        const auto& [provider, conversation_id] = **match;
        auto resumed = app::run_blocking(ctx.app, [&] {
            return services::launch::launch_isolated_provider_terminal(provider, conversation_id, cwd);
        });
        if (!resumed) return std::unexpected(Json(resumed.error()));
        return Json(true);
    }
    auto launched = content_blocking(
        ctx.app, "Failed to launch terminal: ", [&] { return ss::plain_resume_in_terminal(command, cwd); });
    return content_outcome(launched, [](bool b) { return Json(b); });
}

} // namespace

void register_session_content_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"get_session_block_content", app::CommandKind::Task, app::CommandInput::Read,
                                get_session_block_content_command});
    table.add(app::CommandEntry{"get_session_image", app::CommandKind::Task, app::CommandInput::Read,
                                get_session_image_command});
    table.add(
        app::CommandEntry{"delete_session", app::CommandKind::Task, app::CommandInput::Read, delete_session_command});
    table.add(
        app::CommandEntry{"delete_sessions", app::CommandKind::Task, app::CommandInput::Read, delete_sessions_command});
    table.add(app::CommandEntry{"export_session_markdown", app::CommandKind::Task, app::CommandInput::Read,
                                export_session_markdown_command});
    table.add(app::CommandEntry{"reveal_session_path", app::CommandKind::Task, app::CommandInput::Read,
                                reveal_session_path_command});
    table.add(app::CommandEntry{"launch_session_terminal", app::CommandKind::Task, app::CommandInput::Read,
                                launch_session_terminal_command});
}

} // namespace quvix::commands

#undef SESSION_CONTENT_ARG
