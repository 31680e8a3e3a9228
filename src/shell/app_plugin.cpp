#include "shell/app_plugin.h"

#include "app/dispatch.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "platform/dialogs.h"
#include "platform/host_platform.h"
#include "platform/installer.h"
#include "platform/opener.h"
#include "services/restart.h"
#include "shell/app_context.h"

namespace quvix::shell {

const char* bundle_type() {
    static const std::string kind = platform::installer_kind();
    return kind.empty() ? nullptr : kind.c_str();
}

namespace {

// A page's save dialog names a few file kinds, each with a few extensions: more is no dialog a
// person reads, and is refused rather than handed to the system's dialog.
constexpr std::size_t kMaxSaveFilters = 16;
constexpr std::size_t kMaxFilterExtensions = 16;
constexpr std::size_t kMaxDialogText = 260;
// A folder is a home directory and a few names below it.
constexpr std::size_t kMaxJoinedParts = 32;

// A message is a few paragraphs a person reads: a longer text is refused, not shown.
constexpr std::size_t kMaxDialogMessage = 16000;

// The arguments of `plugin:dialog|message`: the text, and optionally the title, the kind
// ("info", "warning" or "error") and the button's label (the system's own "OK" without one).
Result<platform::MessageDialog> read_message_dialog(const ArgReader& args) {
    auto message = args.get<std::string>("message");
    if (!message) return std::unexpected(message.error());
    if (message->size() > kMaxDialogMessage) return std::unexpected(args.fault("message", "expected a shorter text"));
    auto title = args.get_optional<std::string>("title");
    if (!title) return std::unexpected(title.error());
    auto kind = args.get_optional<std::string>("kind");
    if (!kind) return std::unexpected(kind.error());
    auto ok_label = args.get_optional<std::string>("okLabel");
    if (!ok_label) return std::unexpected(ok_label.error());
    if ((*title && (*title)->size() > kMaxDialogText) || (*ok_label && (*ok_label)->size() > kMaxDialogText))
        return std::unexpected(
            args.fault(*title && (*title)->size() > kMaxDialogText ? "title" : "okLabel", "expected a shorter text"));
    platform::MessageDialog dialog;
    dialog.text = std::move(*message);
    dialog.title = title->value_or("QuvixHub");
    dialog.button_label = ok_label->value_or("OK");
    const std::string k = kind->value_or("info");
    if (k == "info")
        dialog.kind = platform::MessageDialogKind::Info;
    else if (k == "warning")
        dialog.kind = platform::MessageDialogKind::Warning;
    else if (k == "error")
        dialog.kind = platform::MessageDialogKind::Error;
    else
        return std::unexpected(args.fault("kind", "expected \"info\", \"warning\" or \"error\""));
    return dialog;
}

// The options of `plugin:dialog|save`: the proposed file name and the file kinds offered.
Result<std::pair<std::vector<platform::FileFilter>, std::string>> read_save_options(const ArgReader& args) {
    auto options = args.get_optional<Json>("options");
    if (!options) return std::unexpected(options.error());
    std::vector<platform::FileFilter> filters;
    std::string name;
    if (!*options || (*options)->is_null()) return std::pair{filters, name};
    const Json& o = **options;
    const auto bad = [&](std::string_view why) { return std::unexpected(args.fault("options", why)); };
    if (!o.is_object()) return bad("expected an object");
    if (auto it = o.find("defaultPath"); it != o.end() && !it->is_null()) {
        if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxDialogText)
            return bad("defaultPath: expected a file name");
        name = it->get<std::string>();
    }
    if (auto it = o.find("filters"); it != o.end() && !it->is_null()) {
        if (!it->is_array() || it->size() > kMaxSaveFilters) return bad("filters: expected at most 16 file kinds");
        for (const Json& f : *it) {
            const auto n = f.is_object() ? f.find("name") : f.end();
            const auto e = f.is_object() ? f.find("extensions") : f.end();
            if (!f.is_object() || n == f.end() || !n->is_string() ||
                n->get_ref<const std::string&>().size() > kMaxDialogText || e == f.end() || !e->is_array() ||
                e->empty() || e->size() > kMaxFilterExtensions)
                return bad("filters: expected {name, extensions}");
            platform::FileFilter filter{n->get<std::string>(), {}};
            for (const Json& ext : *e) {
                // An extension is one name part: no dot, separator or wildcard that would widen the kind.
                if (!ext.is_string()) return bad("filters: expected extension texts");
                const auto& x = ext.get_ref<const std::string&>();
                if (x.empty() || x.size() > 32 || x.find_first_of("./\\*?;: ") != std::string::npos)
                    return bad("filters: expected plain extensions");
                filter.extensions.push_back(x);
            }
            filters.push_back(std::move(filter));
        }
    }
    return std::pair{std::move(filters), std::move(name)};
}

} // namespace

void register_app_plugin_commands(app::CommandTable& table) {
    // The About page names the running program's version, not the one its page was built with.
    table.add(app::CommandEntry{
        "plugin:app|version", app::CommandKind::InPlace, app::CommandInput::Read,
        [](app::CommandContext&) -> app::CommandOutcome { return Json(app_context().config.version); }});
    table.add(app::CommandEntry{"plugin:app|bundle_type", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    const char* kind = bundle_type();
                                    return kind ? Json(kind) : Json(nullptr);
                                }});
    // Links of the main window's page. The opener itself takes only web, mail and phone
    // addresses: a file path or another scheme is refused before anything is opened.
    table.add(app::CommandEntry{"plugin:opener|open_url", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto url = ctx.args().get<std::string>("url");
                                    if (!url) return app::fail_with(url.error());
                                    if (auto opened = platform::open_url(*url); !opened)
                                        return app::fail_with(opened.error());
                                    return Json(nullptr);
                                }});
    // The shell's save dialog for the page's own files (not the database's SQL dump, which has a
    // command of its own): the chosen path, or null when the user closed the dialog. The modal
    // dialog holds a blocking worker while open, never a task thread.
    table.add(app::CommandEntry{"plugin:dialog|save", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto options = read_save_options(ctx.args());
                                    if (!options) return app::fail_with(options.error());
                                    auto chosen = app::run_blocking(ctx.app, [o = std::move(*options)] {
                                        return platform::pick_save_file(o.first, o.second);
                                    });
                                    if (!chosen) return app::fail_with(chosen.error());
                                    return *chosen ? Json(**chosen) : Json(nullptr);
                                }});
    // The page's one-button message, shown by the system where the program has a window of its
    // own (the start-up error that ends the program is told this way). The modal dialog holds a
    // blocking worker while open; the answer is whether its button closed it.
    table.add(app::CommandEntry{"plugin:dialog|message", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto dialog = read_message_dialog(ctx.args());
                                    if (!dialog) return app::fail_with(dialog.error());
                                    auto shown = app::run_blocking(
                                        ctx.app, [d = std::move(*dialog)] { return platform::show_message_dialog(d); });
                                    if (!shown) return app::fail_with(shown.error());
                                    return Json(*shown);
                                }});
    // The settings page shows a client's default folder under the home directory when the
    // client's own folder cannot be read: the home directory, and paths joined the system's way.
    table.add(app::CommandEntry{"plugin:path|resolve_directory", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto directory = ctx.args().get<std::string>("directory");
                                    if (!directory) return app::fail_with(directory.error());
                                    if (*directory != "home")
                                        return app::fail_with(ctx.args().fault("directory", "expected \"home\""));
                                    const auto home = config::known_home_dir();
                                    if (!home) return app::fail_with(AppError::message("home directory is unknown"));
                                    return Json(core::text::path_to_utf8(*home));
                                }});
    table.add(app::CommandEntry{"plugin:path|join", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto parts = ctx.args().get<std::vector<std::string>>("paths");
                                    if (!parts) return app::fail_with(parts.error());
                                    if (parts->empty() || parts->size() > kMaxJoinedParts)
                                        return app::fail_with(ctx.args().fault("paths", "expected 1 to 32 parts"));
                                    std::filesystem::path joined;
                                    for (const auto& part : *parts) joined /= core::text::path_from_text(part);
                                    return Json(core::text::path_to_utf8(joined.lexically_normal()));
                                }});
    // The page ends the program itself where it cannot go on (a configuration it could not
    // read ends with code 1); the shutdown is the orderly one of every other exit.
    table.add(app::CommandEntry{"plugin:process|exit", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto code = ctx.args().get_optional<std::int32_t>("code");
                                    if (!code) return app::fail_with(code.error());
                                    services::request_exit(code->value_or(0));
                                    return Json(nullptr);
                                }});
}

} // namespace quvix::shell
