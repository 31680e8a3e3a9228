#include "services/quvix_console/group_clients.h"

#include <algorithm>

#include <fmt/format.h>

#include "clients/client.h"
#include "clients/client_orders.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::services::quvix_console {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words)
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

bool is_video_model_name(std::string_view model) {
    const std::string l = core::text::ascii_lower(model);
    if (l.find("video") != std::string::npos) return true;
    for (std::string_view p : {"sora", "veo", "kling", "seedance"})
        if (l.starts_with(p)) return true;
    return false;
}

bool all_models(const QuvixGroup& group, bool (*test)(std::string_view)) {
    return !group.supported_models.empty() && std::all_of(group.supported_models.begin(), group.supported_models.end(),
                                                          [&](const std::string& m) { return test(m); });
}

// The clients judged by family or single models whose answer `accept` gives, in the fixed order.
std::vector<std::string> targets_where(const QuvixGroup& group, const auto& accept) {
    std::vector<std::string> out;
    for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::QuvixKeyApps)) {
        const clients::QuvixKeyTarget& target = *module->quvix_key_target();
        if (target.takes_quvix_group(group.platform, group.supported_models).has_value()) continue;
        if (accept(target)) out.emplace_back(app_type_as_str(module->app()));
    }
    return out;
}

} // namespace

bool is_image_model_name(std::string_view model) {
    const std::string l = core::text::ascii_lower(model);
    return l.find("image") != std::string::npos || l.find("dall-e") != std::string::npos;
}

bool classify_quvix_group_model_kind(const QuvixGroup& group) {
    const std::string name = core::text::to_lower(group.name);
    if (contains_any(name, {"视频", "video"})) return true;
    if (group.platform == "video") return true;
    if (all_models(group, is_video_model_name)) return true;
    if (contains_any(name, {"image", "dall-e", "生图", "图片"})) return true;
    if (group.platform == "image") return true;
    return all_models(group, is_image_model_name);
}

Result<std::vector<std::string>> list_quvix_group_clients(const QuvixGroup& group) {
    if (classify_quvix_group_model_kind(group)) return std::vector<std::string>();
    const std::string lower_name = core::text::to_lower(group.name);
    std::vector<std::string> apps =
        targets_where(group, [&](const clients::QuvixKeyTarget& t) { return t.claims_quvix_group_name(lower_name); });
    const bool mixed = apps.empty() && group.platform == "mixed";
    if (mixed) {
        std::vector<std::string> models;
        for (const auto& m : group.supported_models)
            models.push_back(core::text::ascii_lower(core::text::trim_white_space(m)));
        apps = targets_where(group, [&](const clients::QuvixKeyTarget& t) {
            return std::any_of(models.begin(), models.end(),
                               [&](const std::string& m) { return t.runs_quvix_model(m); });
        });
    } else if (apps.empty()) {
        if (!records::quvix_groups::is_quvix_client_platform(group.platform))
            return std::unexpected(AppError::message(fmt::format("暂不支持 Quvix 分组平台 {}", group.platform)));
        apps = targets_where(group,
                             [&](const clients::QuvixKeyTarget& t) { return t.serves_quvix_platform(group.platform); });
    }
    // The clients that judge the group as a whole come last, whichever rule chose the others.
    for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::QuvixKeyApps)) {
        const std::string key(app_type_as_str(module->app()));
        if (module->quvix_key_target()->takes_quvix_group(group.platform, group.supported_models).value_or(false) &&
            std::find(apps.begin(), apps.end(), key) == apps.end())
            apps.push_back(key);
    }
    if (mixed && apps.empty()) return std::unexpected(AppError::message("专属分组暂未返回可识别的模型"));
    return apps;
}

} // namespace quvix::services::quvix_console
