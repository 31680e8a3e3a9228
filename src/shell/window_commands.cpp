#include "shell/window_commands.h"

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>

#include <fmt/format.h>

namespace quvix::shell {
namespace {

constexpr auto kWindowCallTimeout = std::chrono::seconds(5);

// Runs `op` on the window's event-loop thread (the toolkit is not thread-safe) and waits for
// its answer; a loop that does not answer in time is reported, not waited for forever.
template <class T, class Op> std::expected<T, Json> on_window_thread(WindowControlSlot& slot, Op op) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    if (!slot.post(
            [promise, op = std::move(op)](platform::NativeWindowHost& host) mutable { promise->set_value(op(host)); }))
        return std::unexpected(Json(std::string(kNoNativeWindowText)));
    if (future.wait_for(kWindowCallTimeout) != std::future_status::ready)
        return std::unexpected(Json("the window did not answer"));
    return future.get();
}

struct WindowCommandSpec {
    const char* name;
    bool main_only;
    std::function<app::CommandOutcome(WindowControlSlot&, app::CommandContext&)> run;
};

// A change the host reports as done or not: null when done, the error text otherwise.
app::CommandOutcome done_or_missing(bool done, std::string_view label) {
    if (done) return Json(nullptr);
    return std::unexpected(Json(fmt::format("window not found: {}", label)));
}

// A read of the caller's window; a host that cannot tell answers as for a missing window.
template <class T>
std::function<app::CommandOutcome(WindowControlSlot&, app::CommandContext&)>
window_read(std::optional<T> (platform::NativeWindowHost::*fn)(std::string_view)) {
    return [fn](WindowControlSlot& slot, app::CommandContext& ctx) -> app::CommandOutcome {
        std::string label(ctx.window_label);
        auto r = on_window_thread<std::optional<T>>(
            slot, [fn, label](platform::NativeWindowHost& host) { return (host.*fn)(label); });
        if (!r) return std::unexpected(r.error());
        if (!*r) return done_or_missing(false, label);
        return Json(**r);
    };
}

std::vector<WindowCommandSpec> window_command_specs() {
    using Host = platform::NativeWindowHost;
    auto change = [](bool (Host::*fn)(std::string_view)) {
        return [fn](WindowControlSlot& slot, app::CommandContext& ctx) -> app::CommandOutcome {
            std::string label(ctx.window_label);
            auto r = on_window_thread<bool>(slot, [fn, label](Host& host) { return (host.*fn)(label); });
            if (!r) return std::unexpected(r.error());
            return done_or_missing(*r, label);
        };
    };
    return {
        {"close", true, change(&Host::request_close)},
        {"minimize", true, change(&Host::minimize)},
        {"toggle_maximize", true, change(&Host::toggle_maximize)},
        {"start_dragging", true, change(&Host::start_dragging)},
        {"set_decorations", true,
         [](WindowControlSlot& slot, app::CommandContext& ctx) -> app::CommandOutcome {
             auto value = ctx.args().get<bool>("value");
             if (!value) return app::fail_with(value.error());
             std::string label(ctx.window_label);
             auto r = on_window_thread<bool>(
                 slot, [label, v = *value](Host& host) { return host.set_decorations(label, v); });
             if (!r) return std::unexpected(r.error());
             return done_or_missing(*r, label);
         }},
        // The page's zoom steps; anything but a plain positive scale is refused before the
        // window sees it.
        {"webview|set_webview_zoom", true,
         [](WindowControlSlot& slot, app::CommandContext& ctx) -> app::CommandOutcome {
             auto value = ctx.args().get<double>("value");
             if (!value) return app::fail_with(value.error());
             if (!std::isfinite(*value) || *value < 0.1 || *value > 10)
                 return std::unexpected(Json(fmt::format("invalid zoom factor: {}", *value)));
             std::string label(ctx.window_label);
             auto r = on_window_thread<bool>(slot, [label, v = *value](Host& host) { return host.set_zoom(label, v); });
             if (!r) return std::unexpected(r.error());
             return done_or_missing(*r, label);
         }},
        // The state the page's frame follows: any window may read its own.
        {"is_maximized", false, window_read(&Host::is_maximized)},
        {"is_visible", false, window_read(&Host::is_visible)},
        {"is_minimized", false, window_read(&Host::is_minimized)},
        {"is_focused", false, window_read(&Host::is_focused)},
        {"is_resizable", false, window_read(&Host::is_resizable)},
        {"is_fullscreen", false, window_read(&Host::is_fullscreen)},
        {"scale_factor", false, window_read(&Host::scale_factor)},
    };
}

} // namespace

void register_window_commands(app::CommandTable& table, WindowControlSlot& slot) {
    for (auto& spec : window_command_specs()) {
        // A bare name is the window plug-in's; the web view's commands name their plug-in.
        const bool named_plugin = std::string_view(spec.name).find('|') != std::string_view::npos;
        std::string name =
            named_plugin ? fmt::format("plugin:{}", spec.name) : fmt::format("plugin:window|{}", spec.name);
        table.add(app::CommandEntry{name, app::CommandKind::InPlace, app::CommandInput::Read,
                                    [name, main_only = spec.main_only, run = std::move(spec.run),
                                     &slot](app::CommandContext& ctx) -> app::CommandOutcome {
                                        // The tray panel has no title bar of its own to drive: it may only read.
                                        if (main_only && ctx.window_label != "main")
                                            return std::unexpected(Json(fmt::format("{} not allowed on window \"{}\"",
                                                                                    name, ctx.window_label)));
                                        return run(slot, ctx);
                                    }});
    }
}

void forward_window_notifications(platform::NativeWindowCallbacks& callbacks, app::EventSink& events) {
    callbacks.on_resized = [&events](std::string_view label, int width, int height) {
        events.emit_to(label, kWindowResizedEvent, Json{{"width", width}, {"height", height}});
    };
    callbacks.on_scale_changed = [&events](std::string_view label, double scale, int width, int height) {
        events.emit_to(label, kWindowScaleChangedEvent,
                       Json{{"scaleFactor", scale}, {"width", width}, {"height", height}});
    };
    callbacks.on_focus_changed = [&events](std::string_view label, bool focused) {
        events.emit_to(label, kWindowFocusChangedEvent, Json{{"focused", focused}});
    };
}

} // namespace quvix::shell
