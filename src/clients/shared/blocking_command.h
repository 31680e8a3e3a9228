#pragma once
// Page commands of the clients run their file and database work on the blocking pool; a task
// that ends without a result (it threw) answers the command's own words followed by the cause,
// as a failed join does.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "app/dispatch.h"

namespace quvix::clients::shared {

// The body's result, or `join_prefix` and the cause where the body threw.
template <class F>
auto blocking_or_join_failure(app::Application& app, std::string_view join_prefix, F&& body)
    -> std::expected<decltype(body()), Json> {
    return app::run_blocking_or(app, std::forward<F>(body),
                                [join_prefix](const std::string& what) -> std::expected<decltype(body()), Json> {
                                    return std::unexpected(Json(std::string(join_prefix) + what));
                                });
}

// The same for a body that gives the command's answer itself.
template <class F>
app::CommandOutcome blocking_command_outcome(app::Application& app, std::string_view join_prefix, F&& body) {
    return app::run_blocking_command(app, join_prefix, std::forward<F>(body));
}

// A command answering how many providers `import` took in from the client's own files.
template <class F> app::CommandOutcome provider_import_outcome(app::CommandContext& ctx, F&& import) {
    auto count = blocking_or_join_failure(ctx.app, "数据库任务失败: ", std::forward<F>(import));
    if (!count) return std::unexpected(std::move(count).error());
    if (!*count) return app::fail_with(count->error());
    return Json(**count);
}

} // namespace quvix::clients::shared
