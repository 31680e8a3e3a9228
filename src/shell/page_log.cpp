#include "shell/page_log.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/dispatch.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

namespace quvix::shell {
namespace {

// The page cuts its entries to this length already; the same bound holds here for any caller.
constexpr std::size_t kMaxPageLogChars = 16000;

std::string bounded(std::string_view text) {
    const std::string valid = core::text::to_valid_utf8(text);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        if ((static_cast<unsigned char>(valid[i]) & 0xC0) == 0x80) continue;
        if (chars++ == kMaxPageLogChars) return valid.substr(0, i) + "\n[truncated]";
    }
    return valid;
}

std::optional<spdlog::level::level_enum> page_level(std::int64_t level) {
    switch (level) {
    case 1:
        return spdlog::level::trace;
    case 2:
        return spdlog::level::debug;
    case 3:
        return spdlog::level::info;
    case 4:
        return spdlog::level::warn;
    case 5:
        return spdlog::level::err;
    default:
        return std::nullopt;
    }
}

} // namespace

void register_page_log_command(app::CommandTable& table) {
    table.add(app::CommandEntry{
        "plugin:log|log", app::CommandKind::InPlace, app::CommandInput::Read,
        [](app::CommandContext& ctx) -> app::CommandOutcome {
            if (ctx.window_label != "main")
                return std::unexpected(
                    Json(fmt::format("plugin:log|log not allowed on window \"{}\"", ctx.window_label)));
            auto args = ctx.args();
            auto level = args.get<std::int64_t>("level");
            if (!level) return app::fail_with(level.error());
            auto message = args.get<std::string>("message");
            if (!message) return app::fail_with(message.error());
            auto location = args.get_optional<std::string>("location");
            if (!location) return app::fail_with(location.error());
            auto file = args.get_optional<std::string>("file");
            if (!file) return app::fail_with(file.error());
            const auto as_level = page_level(*level);
            if (!as_level) return app::fail_with(AppError::invalid_input(fmt::format("unknown log level {}", *level)));
            // The page's own target, whatever file it names: a page cannot write as a part of
            // the program.
            auto log = core::log::log_target("frontend");
            const std::string text = bounded(*message);
            if (*location && !(*location)->empty())
                log->log(*as_level, "[{}] {}", bounded(**location), text);
            else
                log->log(*as_level, "{}", text);
            return Json(nullptr);
        }});
}

} // namespace quvix::shell
