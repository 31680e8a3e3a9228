#include "commands/sessions.h"

#include <exception>
#include <memory>
#include <string>

#include "app/channel.h"
#include "app/dispatch.h"
#include "commands/arg_bounds.h"
#include "services/session/session_registry.h"
#include "services/session/session_stream.h"

namespace quvix::commands {

namespace {

namespace session_svc = services::session;

// The page names its channel by an id it made; every chunk reaches it as "channel:<id>".
Result<app::PageChannel> session_chunk_channel(app::CommandContext& ctx, std::string_view key) {
    auto id = ctx.args().get_with(key, [](const Json& v) -> core::codec::ReadResult<std::string> {
        if (!v.is_string() || !app::is_channel_id(v.get_ref<const std::string&>()))
            return std::unexpected(core::codec::ReadError("invalid channel id"));
        return v.get<std::string>();
    });
    if (!id) return std::unexpected(id.error());
    return app::page_channel(ctx.app.events(), std::string(ctx.window_label), *id);
}

// A blocking task that ended abnormally answers "<what>: <cause>".
template <class F> app::CommandOutcome run_session_task(app::CommandContext& ctx, std::string_view what, F&& body) {
    return app::run_blocking_command(ctx.app, std::string(what) + ": ", std::forward<F>(body));
}

app::CommandOutcome list_sessions_command(app::CommandContext& ctx) {
    app::CommandResponder::SharedText text;
    auto scanned = run_session_task(ctx, "Failed to scan sessions", [&]() -> app::CommandOutcome {
        text = session_svc::list_sessions_answer();
        return Json(nullptr);
    });
    if (!scanned) return scanned;
    // Calls at once share one answer (a list of a hundred thousand sessions is a hundred
    // megabytes of text): the bridge writes it for each of them piece by piece as it sends it,
    // never the whole text, nor a copy per call.
    return app::answer_shared_text(ctx, std::move(text));
}

app::CommandOutcome get_session_messages_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto provider_id = args.get<std::string>("providerId");
    if (!provider_id) return app::fail_with(provider_id.error());
    auto source_path = args.get_with("sourcePath", bounded_text(kMaxPathTextBytes));
    if (!source_path) return app::fail_with(source_path.error());
    return run_session_task(ctx, "Failed to load session messages", [&]() -> app::CommandOutcome {
        auto messages = session_svc::session_messages_text(*provider_id, *source_path);
        if (!messages) return std::unexpected(Json(messages.error()));
        return raw_json_text(std::move(*messages));
    });
}

app::CommandOutcome stream_session_messages_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto provider_id = args.get<std::string>("providerId");
    if (!provider_id) return app::fail_with(provider_id.error());
    auto source_path = args.get_with("sourcePath", bounded_text(kMaxPathTextBytes));
    if (!source_path) return app::fail_with(source_path.error());
    auto channel = session_chunk_channel(ctx, "onChunk");
    if (!channel) return app::fail_with(channel.error());
    return run_session_task(ctx, "Failed to stream session messages", [&]() -> app::CommandOutcome {
        auto streamed = session_svc::stream_session_messages(*provider_id, *source_path, *channel);
        if (!streamed) return std::unexpected(Json(streamed.error()));
        return Json(nullptr);
    });
}

// Whether Pi's sessions can be found at all; the settings page asks before offering them.
app::CommandOutcome get_pi_session_discovery_command(app::CommandContext&) {
    return session_svc::provider_session_discovery("pi").value_or(Json(nullptr));
}

} // namespace

void register_session_commands(app::CommandTable& table) {
    table.add(
        app::CommandEntry{"list_sessions", app::CommandKind::Task, app::CommandInput::Unused, list_sessions_command});
    table.add(app::CommandEntry{"get_session_messages", app::CommandKind::Task, app::CommandInput::Read,
                                get_session_messages_command});
    table.add(app::CommandEntry{"stream_session_messages", app::CommandKind::Task, app::CommandInput::Read,
                                stream_session_messages_command});
    table.add(app::CommandEntry{"get_pi_session_discovery", app::CommandKind::InPlace, app::CommandInput::Read,
                                get_pi_session_discovery_command});
}

} // namespace quvix::commands
