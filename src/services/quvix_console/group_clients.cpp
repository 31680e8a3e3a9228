#include "services/quvix_console/group_clients.h"

#include <algorithm>

#include <fmt/format.h>

#include "clients/client.h"
#include "clients/client_orders.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::services::quvix_console {

namespace {

bool names_media(std::string_view lower) {
    for (std::string_view word : {"image", "video", "dall-e", "生图", "图片", "视频"})
        if (lower.find(word) != std::string_view::npos) return true;
    return false;
}

std::vector<std::string> targets_where(const auto& accept) {
    std::vector<std::string> out;
    for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::QuvixKeyApps))
        if (accept(*module->quvix_key_target())) out.emplace_back(app_type_as_str(module->app()));
    return out;
}

} // namespace

bool classify_quvix_group_model_kind(const QuvixGroup& group) {
    if (names_media(core::text::to_lower(group.name))) return true;
    const std::string platform = core::text::ascii_lower(group.platform);
    if (platform == "image" || platform == "video") return true;
    if (group.supported_models.empty()) return false;
    return std::all_of(group.supported_models.begin(), group.supported_models.end(),
                       [](const std::string& m) { return names_media(core::text::to_lower(m)); });
}

Result<std::vector<std::string>> select_quvix_group_models_for_client(const QuvixGroup& group) {
    if (classify_quvix_group_model_kind(group)) return std::vector<std::string>();
    const std::string lower_name = core::text::ascii_lower(group.name);
    auto claimed =
        targets_where([&](const clients::QuvixKeyTarget& t) { return t.claims_quvix_group_name(lower_name); });
    if (!claimed.empty()) return claimed;
    if (group.platform == "mixed") {
        std::vector<std::string> models;
        for (const auto& m : group.supported_models) {
            std::string n = core::text::ascii_lower(core::text::trim_white_space(m));
            if (!n.empty()) models.push_back(std::move(n));
        }
        auto apps = targets_where([&](const clients::QuvixKeyTarget& t) {
            return std::any_of(models.begin(), models.end(),
                               [&](const std::string& m) { return t.runs_quvix_model(m); });
        });
        if (apps.empty()) return std::unexpected(AppError::message("专属分组暂未返回可识别的模型"));
        return apps;
    }
    if (!records::quvix_groups::is_quvix_client_platform(group.platform))
        return std::unexpected(AppError::message(fmt::format("暂不支持 Quvix 分组平台 {}", group.platform)));
    return targets_where([&](const clients::QuvixKeyTarget& t) { return t.serves_quvix_platform(group.platform); });
}

} // namespace quvix::services::quvix_console
