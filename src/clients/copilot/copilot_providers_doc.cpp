#include "clients/copilot/copilot_providers_doc.h"

#include <algorithm>

#include <fmt/format.h>

#include "clients/copilot/copilot_files.h"
#include "clients/copilot/copilot_validation.h"
#include "config/paths.h"
#include "core/text/unicode.h"

namespace quvix::clients::copilot {

namespace {

bool providers_doc_belongs(const Json& entry, std::string_view key, std::string_view id) {
    if (!entry.is_object()) return false;
    auto found = entry.find(key);
    return found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

} // namespace

Result<Json> parse_copilot_providers_json(const std::filesystem::path& path,
                                          const std::optional<std::string>& content) {
    if (!content) return Json::object();
    const std::string shown = config::path_to_text(path);
    if (auto bad = core::text::first_invalid_utf8(*content)) {
        const std::string reason = fmt::format("invalid utf-8 sequence at byte {}", *bad);
        return AppError::localized("copilot.providers.invalid_json",
                                   fmt::format("{} 不是有效的 UTF-8：{}", shown, reason),
                                   fmt::format("{} is not valid UTF-8: {}", shown, reason));
    }
    if (core::text::is_blank(*content)) return Json::object();
    auto parsed = parse_json(*content);
    if (!parsed)
        return AppError::localized("copilot.providers.invalid_json",
                                   fmt::format("{} 不是有效的 JSON：{}", shown, parsed.error().text()),
                                   fmt::format("{} is not valid JSON: {}", shown, parsed.error().text()));
    auto array_or_absent = [&](std::string_view key) {
        auto found = parsed->find(key);
        return found == parsed->end() || found->is_array();
    };
    if (!parsed->is_object() || !array_or_absent("providers") || !array_or_absent("models"))
        return AppError::localized("copilot.providers.invalid_shape",
                                   fmt::format("{} 必须是对象，providers 和 models 必须是数组", shown),
                                   fmt::format("{} must be an object whose providers and models are arrays", shown));
    return std::move(*parsed);
}

Result<Json> load_copilot_providers_json(const std::filesystem::path& path) {
    auto content = TRY(read_optional_config_file(path));
    return parse_copilot_providers_json(path, content);
}

std::set<std::string> copilot_provider_names(const Json& document) {
    std::set<std::string> names;
    if (!document.is_object()) return names;
    auto providers = document.find("providers");
    if (providers == document.end() || !providers->is_array()) return names;
    for (const auto& entry : *providers) {
        if (!entry.is_object()) continue;
        auto name = entry.find("name");
        if (name != entry.end() && name->is_string()) names.insert(name->get<std::string>());
    }
    return names;
}

Result<std::optional<std::string>> read_copilot_default_model() {
    auto settings = TRY(read_copilot_settings());
    if (!settings) return std::optional<std::string>();
    auto model = settings->find("model");
    if (model == settings->end() || !model->is_string()) return std::optional<std::string>();
    auto trimmed = core::text::trim_white_space(model->get_ref<const std::string&>());
    if (trimmed.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(trimmed));
}

Result<void> guard_copilot_default_model(const std::optional<std::string>& default_model, const Json& document,
                                         std::string_view id, const Json* settings) {
    if (!default_model) return ok();
    auto slash = default_model->find('/');
    if (slash == std::string::npos || slash == 0) return ok();
    const std::string owner = default_model->substr(0, slash);
    if (owner != id || !copilot_provider_names(document).contains(owner)) return ok();
    const std::string model = default_model->substr(slash + 1);
    if (!settings)
        return AppError::localized(
            "copilot.provider.default_cannot_remove",
            fmt::format("「{}」是 GitHub Copilot CLI 当前的默认模型，先在 Copilot 里用 /model 换一个再移除", id),
            fmt::format("\"{}\" is GitHub Copilot CLI's current default model. Select another model with /model in "
                        "Copilot before removing it",
                        id));
    if (settings->is_object()) {
        auto models = settings->find("models");
        if (models != settings->end() && models->is_array())
            for (const auto& m : *models)
                if (providers_doc_belongs(m, "id", model)) return ok();
    }
    return AppError::localized(
        "copilot.provider.default_model_cannot_drop",
        fmt::format(
            "「{}/{}」是 GitHub Copilot CLI 当前的默认模型，不能从这张卡里去掉；先在 Copilot 里用 /model 换一个再改",
            id, model),
        fmt::format("\"{}/{}\" is GitHub Copilot CLI's current default model and cannot be dropped from this card. "
                    "Select another model with /model in Copilot first",
                    id, model));
}

Result<Json> apply_copilot_provider_to_document(const Json& document, std::string_view id, const Json* settings,
                                                bool refuse_existing) {
    Json copy = document;
    if (!copy.is_object())
        return AppError::localized("copilot.providers.invalid", "providers.json 必须是 JSON 对象",
                                   "providers.json must be a JSON object");
    std::optional<std::size_t> found;
    if (auto providers = copy.find("providers"); providers != copy.end() && providers->is_array())
        for (std::size_t i = 0; i < providers->size(); ++i)
            if (providers_doc_belongs((*providers)[i], "name", id)) {
                found = i;
                break;
            }

    if (!settings) {
        if (!found) return copy;
        Json& providers = copy["providers"];
        providers.erase(*found);
        if (auto models = copy.find("models"); models != copy.end() && models->is_array()) {
            Json kept = Json::array();
            for (auto& m : *models)
                if (!providers_doc_belongs(m, "provider", id)) kept.push_back(std::move(m));
            *models = std::move(kept);
        }
        TRY_VOID(validate_copilot_providers_document(copy, std::nullopt));
        return copy;
    }

    TRY_VOID(validate_copilot_byo_provider(id, *settings));
    if (found && refuse_existing)
        return AppError::localized("copilot.provider.exists",
                                   fmt::format("GitHub Copilot CLI 的 providers.json 里已经有「{}」", id),
                                   fmt::format("GitHub Copilot CLI providers.json already has \"{}\"", id));
    Json entry = TRY(build_copilot_provider_entry(id, *settings));
    auto new_models = TRY(build_copilot_model_entries(id, *settings));

    if (!copy.contains("providers")) copy["providers"] = Json::array();
    Json& providers = copy["providers"];
    if (!providers.is_array())
        return AppError::localized("copilot.providers.invalid", "providers.json 的 providers 必须是数组",
                                   "providers in providers.json must be an array");
    if (found)
        providers[*found] = std::move(entry);
    else
        providers.push_back(std::move(entry));

    if (!copy.contains("models")) copy["models"] = Json::array();
    Json& models = copy["models"];
    if (!models.is_array())
        return AppError::localized("copilot.providers.invalid", "providers.json 的 models 必须是数组",
                                   "models in providers.json must be an array");
    std::optional<std::size_t> first;
    Json kept = Json::array();
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (providers_doc_belongs(models[i], "provider", id)) {
            if (!first) first = i;
            continue;
        }
        kept.push_back(std::move(models[i]));
    }
    // Models that were together keep their place in the file.
    std::size_t at = std::min(first.value_or(kept.size()), kept.size());
    Json result = Json::array();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i == at)
            for (auto& m : new_models) result.push_back(std::move(m));
        result.push_back(std::move(kept[i]));
    }
    if (at >= kept.size())
        for (auto& m : new_models) result.push_back(std::move(m));
    models = std::move(result);

    TRY_VOID(validate_copilot_providers_document(copy, std::string(id)));
    return copy;
}

} // namespace quvix::clients::copilot
