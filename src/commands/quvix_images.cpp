#include "commands/quvix_images.h"

#include "app/dispatch.h"
#include "app/downloads.h"
#include "platform/dialogs.h"
#include "platform/platform_error.h"
#include "services/quvix_console/batch_images.h"
#include "services/quvix_console/batch_results.h"
#include "services/quvix_console/images.h"

namespace quvix::commands {

namespace {

namespace images = services::quvix_console;

app::CommandOutcome quvix_generate_image_command(app::CommandContext& ctx) {
    auto request = ctx.args().get("request", images::quvix_image_request_codec());
    if (!request) return app::fail_with(request.error());
    return app::to_outcome(images::quvix_generate_image(*request));
}

app::CommandOutcome quvix_batch_image_command(app::CommandContext& ctx) {
    auto request = ctx.args().get("request", images::quvix_batch_image_request_codec());
    if (!request) return app::fail_with(request.error());
    return app::to_outcome(images::quvix_batch_image_request(*request));
}

app::CommandOutcome download_batch_image_command(app::CommandContext& ctx) {
    const auto args = ctx.args();
    auto key_id = args.get<std::string>("keyId");
    if (!key_id) return app::fail_with(key_id.error());
    auto batch_id = args.get<std::string>("batchId");
    if (!batch_id) return app::fail_with(batch_id.error());
    auto name = args.get<std::string>("defaultName");
    if (!name) return app::fail_with(name.error());
    // The dialog waits for the user and the download for the service: both hold a blocking
    // worker, never a task thread.
    bool no_dialog = false;
    const auto dialog = [&ctx, &no_dialog](const std::vector<platform::FileFilter>& filters,
                                           const std::string& proposed) {
        auto chosen = app::run_blocking(ctx.app, [&] { return platform::pick_save_file(filters, proposed); });
        no_dialog = !chosen && platform::is_not_supported(chosen.error());
        return chosen;
    };
    const auto blocking = [&ctx](const std::function<void()>& work) {
        app::run_blocking(ctx.app, [&work] { work(); });
    };
    auto saved = images::download_quvix_batch_image(*key_id, *batch_id, *name, dialog, blocking);
    if (!saved && no_dialog) {
        // No save dialog here (a plain browser on the headless program): the browser saves
        // the archive itself, from a one-time address of the bridge.
        auto prepared = images::prepare_quvix_batch_archive_download(*key_id, *batch_id, *name);
        if (!prepared) return app::fail_with(prepared.error());
        const std::string file_name = prepared->file_name;
        auto ticket = app::download_tickets(ctx.app).issue(std::string(ctx.window_label), std::move(*prepared));
        if (!ticket) return app::fail_with(ticket.error());
        return Json{{"browserDownload", "/download/" + *ticket}, {"fileName", file_name}};
    }
    if (!saved) return app::fail_with(saved.error());
    return *saved ? Json(**saved) : Json(nullptr);
}

app::CommandOutcome batch_image_item_command(app::CommandContext& ctx) {
    const auto args = ctx.args();
    auto key_id = args.get<std::string>("keyId");
    if (!key_id) return app::fail_with(key_id.error());
    auto batch_id = args.get<std::string>("batchId");
    if (!batch_id) return app::fail_with(batch_id.error());
    auto item_id = args.get<std::string>("itemId");
    if (!item_id) return app::fail_with(item_id.error());
    auto index = args.get<std::uint8_t>("imageIndex");
    if (!index) return app::fail_with(index.error());
    return app::to_outcome(images::get_quvix_batch_image_item_content(*key_id, *batch_id, *item_id, *index));
}

} // namespace

void register_quvix_image_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"quvix_generate_image", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_generate_image_command});
    table.add(app::CommandEntry{"quvix_batch_image_request", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_batch_image_command});
    table.add(app::CommandEntry{"download_quvix_batch_image", app::CommandKind::Task, app::CommandInput::Read,
                                download_batch_image_command});
    table.add(app::CommandEntry{"get_quvix_batch_image_item_content", app::CommandKind::Task, app::CommandInput::Read,
                                batch_image_item_command});
}

} // namespace quvix::commands
