#include "assembly/startup_dialogs.h"

#include <initializer_list>
#include <string>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"

namespace quvix::assembly {
namespace {

std::string join_lines(std::initializer_list<std::string_view> lines) {
    std::string out;
    bool first = true;
    for (auto line : lines) {
        if (!first) out += '\n';
        first = false;
        out += line;
    }
    return out;
}

platform::MessageDialog retry_question(bool chinese, std::string_view zh_title, std::string_view en_title,
                                       std::string message) {
    platform::MessageDialog dialog;
    dialog.kind = platform::MessageDialogKind::Error;
    dialog.title = std::string(chinese ? zh_title : en_title);
    dialog.text = std::move(message);
    dialog.button_label = chinese ? "重试" : "Retry";
    dialog.cancel_label = chinese ? "退出" : "Exit";
    return dialog;
}

} // namespace

platform::MessageDialog migration_failed_dialog(bool chinese, std::string_view error) {
    if (chinese)
        return retry_question(
            chinese, "配置迁移失败", "Migration Failed",
            join_lines({"从旧版本迁移配置时发生错误：", "", error, "", "您的数据尚未丢失，旧配置文件仍然保留。",
                        "建议回退到旧版本 Quvix 以保护数据。", "", "点击「重试」重新尝试迁移",
                        "点击「退出」关闭程序（可回退版本后重新打开）"}));
    return retry_question(
        chinese, "配置迁移失败", "Migration Failed",
        join_lines({"An error occurred while migrating configuration:", "", error, "",
                    "Your data is NOT lost - the old config file is still preserved.",
                    "Consider rolling back to an older Quvix version.", "", "Click 'Retry' to attempt migration again",
                    "Click 'Exit' to close the program"}));
}

platform::MessageDialog database_init_failed_dialog(bool chinese, std::string_view path, std::string_view error) {
    if (chinese)
        return retry_question(
            chinese, "数据库初始化失败", "Database Initialization Failed",
            join_lines({"初始化数据库或迁移数据库结构时发生错误：", "", error, "", "数据库文件路径：", path, "",
                        "您的数据尚未丢失，应用不会自动删除数据库文件。",
                        "常见原因包括：数据库版本过新、文件损坏、权限不足、磁盘空间不足等。", "", "建议：",
                        "1) 先备份整个配置目录（包含 quvix.db）", "2) 如果提示“数据库版本过新”，请升级到更新版本",
                        "3) 如果刚升级出现异常，可回退旧版本导出/备份后再升级", "", "点击「重试」重新尝试初始化",
                        "点击「退出」关闭程序"}));
    return retry_question(
        chinese, "数据库初始化失败", "Database Initialization Failed",
        join_lines({"An error occurred while initializing or migrating the database:", "", error, "",
                    "Database file path:", path, "",
                    "Your data is NOT lost - the app will not delete the database automatically.",
                    "Common causes include: newer database version, corrupted file, permission issues, or low disk "
                    "space.",
                    "", "Suggestions:", "1) Back up the entire config directory (including quvix.db)",
                    "2) If you see “database version is newer”, please upgrade Quvix",
                    "3) If this happened right after upgrading, consider rolling back to export/backup then upgrade "
                    "again",
                    "", "Click 'Retry' to attempt initialization again", "Click 'Exit' to close the program"}));
}

bool print_and_decline(const platform::MessageDialog& dialog) {
    platform::print_message_dialog(dialog);
    return false;
}

bool ask_with_native_dialog(const platform::MessageDialog& dialog) {
    auto answer = platform::show_message_dialog(dialog);
    if (!answer) {
        core::log::log_target("quvix_lib")
            ->error("cannot show the dialog \"{}\": {}", dialog.title, answer.error().display());
        // Nobody saw the question: the user still learns it from standard error.
        platform::print_message_dialog(dialog);
        return false;
    }
    return *answer;
}

} // namespace quvix::assembly
