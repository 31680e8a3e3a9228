#include "clients/copilot/copilot_validation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::clients::copilot {

namespace {

constexpr std::array<std::string_view, 7> kCvReasoningEfforts = {"none", "minimal", "low", "medium",
                                                                 "high", "xhigh",   "max"};
constexpr std::array<std::string_view, 11> kCvProviderFields = {"name",
                                                                "type",
                                                                "wireApi",
                                                                "transport",
                                                                "baseUrl",
                                                                "apiKey",
                                                                "bearerToken",
                                                                "azure",
                                                                "headers",
                                                                "modelProvider",
                                                                "hasBearerTokenProvider"};
constexpr std::array<std::string_view, 11> kCvModelFields = {"id",
                                                             "provider",
                                                             "wireModel",
                                                             "modelId",
                                                             "name",
                                                             "maxPromptTokens",
                                                             "maxContextWindowTokens",
                                                             "maxOutputTokens",
                                                             "capabilities",
                                                             "systemMessage",
                                                             "metadata"};
constexpr std::array<std::string_view, 3> kCvTypes = {"openai", "azure", "anthropic"};
constexpr std::array<std::string_view, 2> kCvWireApis = {"completions", "responses"};
constexpr std::array<std::string_view, 2> kCvTransports = {"http", "websockets"};
constexpr std::array<std::string_view, 4> kCvSectionActions = {"append", "prepend", "replace", "remove"};
constexpr double kCvMaxTokens = 4294967295.0;

template <std::size_t N>
bool copilot_validation_in(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

template <std::size_t N> std::string copilot_validation_join(const std::array<std::string_view, N>& list) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += " / ";
        out += list[i];
    }
    return out;
}

AppError copilot_validation_error(std::string_view key, const std::string& zh, const std::string& en) {
    return AppError::localized(key, zh, en);
}

AppError copilot_validation_doc_error(const std::string& zh, const std::string& en) {
    return copilot_validation_error("copilot.providers.invalid", zh, en);
}

// Code points of valid UTF-8 text (the JSON reader only hands out valid text).
std::vector<char32_t> copilot_validation_code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

bool copilot_validation_is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool copilot_validation_is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

const Json* copilot_validation_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool copilot_validation_is_string(const Json* value) { return value && value->is_string(); }

std::string copilot_validation_provider_zh(const std::string& name) { return fmt::format("供应商「{}」", name); }
std::string copilot_validation_provider_en(const std::string& name) { return fmt::format("provider \"{}\"", name); }

AppError copilot_validation_unknown_field(const std::string& location, const std::string& key) {
    return copilot_validation_doc_error(
        fmt::format("{} 有 Copilot 不认的字段「{}」（会导致 Copilot 无法启动）", location, key),
        fmt::format("{} has a field Copilot does not accept: \"{}\" (Copilot would fail to start)", location, key));
}

AppError copilot_validation_one_of(const std::string& location, std::string_view field, const std::string& list) {
    return copilot_validation_doc_error(fmt::format("{} 的 {} 只能是 {}", location, field, list),
                                        fmt::format("{} of {} must be one of {}", field, location, list));
}

AppError copilot_validation_type(const std::string& location, std::string_view field, std::string_view type) {
    return copilot_validation_doc_error(fmt::format("{} 的 {} 必须是{}", location, field, type),
                                        fmt::format("{} of {} must be {}", field, location, type));
}

template <std::size_t N>
std::optional<std::string> copilot_validation_first_unlisted(const Json& object,
                                                             const std::array<std::string_view, N>& fields) {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!copilot_validation_in(fields, it.key())) return it.key();
    return std::nullopt;
}

bool copilot_validation_is_token_count(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 4294967295ULL;
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        return v >= 0 && v <= 4294967295LL;
    }
    if (value.is_number_float()) {
        double v = value.get<double>();
        return std::isfinite(v) && std::floor(v) == v && v >= 0 && v <= kCvMaxTokens;
    }
    return false;
}

double copilot_validation_number(const Json& value) { return value.get<double>(); }

Result<void> copilot_validation_check_provider_entry(const Json& entry, std::size_t index,
                                                     const std::optional<std::string>& target,
                                                     std::set<std::string>& names) {
    const std::string at = fmt::format("providers[{}]", index);
    if (!entry.is_object())
        return copilot_validation_doc_error(fmt::format("{} 必须是对象", at), fmt::format("{} must be an object", at));
    const Json* name_value = copilot_validation_member(entry, "name");
    if (!copilot_validation_is_string(name_value) || name_value->get_ref<const std::string&>().empty())
        return copilot_validation_doc_error(fmt::format("{} 缺少 name", at), fmt::format("{} is missing name", at));
    const std::string name = name_value->get<std::string>();
    const std::string zh = copilot_validation_provider_zh(name);
    const std::string en = copilot_validation_provider_en(name);
    if (target && *target == name)
        if (auto key = copilot_validation_first_unlisted(entry, kCvProviderFields))
            return copilot_validation_unknown_field(zh, *key);
    if (name.find('/') != std::string::npos)
        return copilot_validation_doc_error(fmt::format("{} 的名字不能含 /", zh),
                                            fmt::format("The name of {} must not contain /", en));
    if (!names.insert(name).second)
        return copilot_validation_doc_error(fmt::format("{} 重名", zh), fmt::format("Duplicate {}", en));

    auto check_enum = [&](std::string_view field, auto const& list) -> Result<void> {
        const Json* value = copilot_validation_member(entry, field);
        if (value && !(value->is_string() && copilot_validation_in(list, value->get_ref<const std::string&>())))
            return copilot_validation_one_of(en, field, copilot_validation_join(list));
        return ok();
    };
    TRY_VOID(check_enum("type", kCvTypes));
    TRY_VOID(check_enum("wireApi", kCvWireApis));
    TRY_VOID(check_enum("transport", kCvTransports));
    const Json* transport = copilot_validation_member(entry, "transport");
    if (transport && *transport == "websockets") {
        const Json* wire = copilot_validation_member(entry, "wireApi");
        if (!(wire && *wire == "responses"))
            return copilot_validation_doc_error(
                fmt::format("{} 用 websockets 时 wireApi 必须是 responses", zh),
                fmt::format("{} uses websockets, which needs wireApi \"responses\"", en));
    }
    const Json* base = copilot_validation_member(entry, "baseUrl");
    if (!copilot_validation_is_string(base) || core::text::is_blank(base->get_ref<const std::string&>()))
        return copilot_validation_doc_error(fmt::format("{} 缺少 baseUrl", zh),
                                            fmt::format("{} is missing baseUrl", en));
    for (std::string_view field : {"apiKey", "bearerToken", "modelProvider"})
        if (const Json* v = copilot_validation_member(entry, field); v && !v->is_string())
            return copilot_validation_type(en, field, "a string");
    if (const Json* v = copilot_validation_member(entry, "hasBearerTokenProvider"); v && !v->is_boolean())
        return copilot_validation_type(en, "hasBearerTokenProvider", "a boolean");
    if (const Json* v = copilot_validation_member(entry, "azure"); v && !v->is_object())
        return copilot_validation_type(en, "azure", "an object");
    if (const Json* v = copilot_validation_member(entry, "headers"); v) {
        bool strings = v->is_object();
        if (strings)
            for (const auto& header : *v) strings = strings && header.is_string();
        if (!strings) return copilot_validation_type(en, "headers", "an object of strings");
    }
    return ok();
}

Result<void> copilot_validation_check_system_message(const Json& message, const std::string& model_location) {
    const std::string at = fmt::format("{}.systemMessage", model_location);
    std::string mode = "append";
    if (const Json* m = copilot_validation_member(message, "mode"); m && !m->is_null()) {
        if (!m->is_string() || !copilot_validation_in(std::array<std::string_view, 3>{"append", "replace", "customize"},
                                                      m->get_ref<const std::string&>()))
            return copilot_validation_doc_error(fmt::format("{}.mode 必须是 append、replace 或 customize", at),
                                                fmt::format("{}.mode must be append, replace, or customize", at));
        mode = m->get<std::string>();
    }
    for (auto it = message.begin(); it != message.end(); ++it) {
        const std::string& key = it.key();
        if (key == "mode" || key == "content" || (key == "sections" && mode == "customize")) continue;
        return copilot_validation_unknown_field(at, key);
    }
    const Json* content = copilot_validation_member(message, "content");
    if (mode == "replace" && !copilot_validation_is_string(content))
        return copilot_validation_doc_error(fmt::format("{}.content 在 replace 模式下必须是字符串", at),
                                            fmt::format("{}.content must be a string in replace mode", at));
    if (content && !content->is_null() && !content->is_string())
        return copilot_validation_type(at, "content", "a string");
    const Json* sections = copilot_validation_member(message, "sections");
    if (!sections || sections->is_null()) return ok();
    if (!sections->is_object())
        return copilot_validation_doc_error(fmt::format("{}.sections 必须是对象", at),
                                            fmt::format("{}.sections must be an object", at));
    for (auto it = sections->begin(); it != sections->end(); ++it) {
        const std::string s = fmt::format("{}.sections.{}", at, it.key());
        const Json& section = it.value();
        if (!section.is_object())
            return copilot_validation_doc_error(fmt::format("{} 必须是对象", s),
                                                fmt::format("{} must be an object", s));
        for (auto field = section.begin(); field != section.end(); ++field)
            if (field.key() != "action" && field.key() != "content")
                return copilot_validation_unknown_field(s, field.key());
        const Json* action = copilot_validation_member(section, "action");
        if (!action)
            return copilot_validation_doc_error(fmt::format("{} 缺少 action", s),
                                                fmt::format("{} is missing action", s));
        if (!action->is_string() || !copilot_validation_in(kCvSectionActions, action->get_ref<const std::string&>()))
            return copilot_validation_one_of(s, "action", copilot_validation_join(kCvSectionActions));
        if (const Json* c = copilot_validation_member(section, "content"); c && !c->is_null() && !c->is_string())
            return copilot_validation_type(s, "content", "a string");
    }
    return ok();
}

Result<void> copilot_validation_check_model_entry(const Json& entry, std::size_t index,
                                                  const std::optional<std::string>& target,
                                                  const std::set<std::string>& names,
                                                  std::set<std::pair<std::string, std::string>>& seen) {
    const std::string at = fmt::format("models[{}]", index);
    if (!entry.is_object())
        return copilot_validation_doc_error(fmt::format("{} 必须是对象", at), fmt::format("{} must be an object", at));
    const Json* id_value = copilot_validation_member(entry, "id");
    if (!copilot_validation_is_string(id_value) || core::text::is_blank(id_value->get_ref<const std::string&>()))
        return copilot_validation_doc_error(fmt::format("{} 缺少 id", at), fmt::format("{} is missing id", at));
    const std::string id = id_value->get<std::string>();
    const Json* provider_value = copilot_validation_member(entry, "provider");
    if (!copilot_validation_is_string(provider_value))
        return copilot_validation_doc_error(fmt::format("模型「{}」缺少 provider", id),
                                            fmt::format("Model \"{}\" is missing provider", id));
    const std::string provider = provider_value->get<std::string>();
    if (!names.contains(provider))
        return copilot_validation_doc_error(
            fmt::format("模型「{}」引用了不存在的供应商「{}」", id, provider),
            fmt::format("Model \"{}\" refers to a provider that does not exist: \"{}\"", id, provider));
    if (!seen.emplace(provider, id).second)
        return copilot_validation_doc_error(fmt::format("供应商「{}」下的模型「{}」重复", provider, id),
                                            fmt::format("Duplicate model \"{}\" under provider \"{}\"", id, provider));
    const bool is_target = target && *target == provider;
    if (is_target)
        if (auto key = copilot_validation_first_unlisted(entry, kCvModelFields))
            return copilot_validation_unknown_field(at, *key);

    const std::string location = fmt::format("model \"{}/{}\"", provider, id);
    for (std::string_view field : {"wireModel", "modelId", "name"})
        if (const Json* v = copilot_validation_member(entry, field); v && !v->is_string())
            return copilot_validation_type(location, field, "a string");
    for (std::string_view field : {"maxPromptTokens", "maxContextWindowTokens", "maxOutputTokens"})
        if (const Json* v = copilot_validation_member(entry, field); v && !copilot_validation_is_token_count(*v))
            return copilot_validation_type(location, field, "a whole number from 0 to 4294967295");
    for (std::string_view field : {"capabilities", "systemMessage", "metadata"})
        if (const Json* v = copilot_validation_member(entry, field); v && !v->is_object())
            return copilot_validation_type(location, field, "an object");
    if (!is_target) return ok();
    const Json* window = copilot_validation_member(entry, "maxContextWindowTokens");
    const Json* output = copilot_validation_member(entry, "maxOutputTokens");
    if (window && output && !(copilot_validation_number(*window) > copilot_validation_number(*output)))
        return copilot_validation_doc_error(
            fmt::format("{} 的最大输出必须小于上下文窗口，才能为输入留出空间", location),
            fmt::format("maxOutputTokens of {} must be smaller than maxContextWindowTokens to leave "
                        "room for input",
                        location));
    if (const Json* message = copilot_validation_member(entry, "systemMessage"))
        TRY_VOID(copilot_validation_check_system_message(*message, location));
    return ok();
}

} // namespace

bool copilot_has_control_char(std::string_view text, bool allow_line_breaks) {
    for (char32_t cp : copilot_validation_code_points(text)) {
        if (allow_line_breaks && (cp == '\r' || cp == '\n')) continue;
        if (copilot_validation_is_control(cp)) return true;
    }
    return false;
}

Result<void> validate_copilot_settings(std::string_view id, const Json& settings) {
    if (!settings.is_object())
        return copilot_validation_error("copilot.validation.not_object", "GitHub Copilot CLI 配置必须是 JSON 对象",
                                        "GitHub Copilot CLI configuration must be a JSON object");
    if (const Json* effort = copilot_validation_member(settings, "reasoningEffort"); effort && !effort->is_null()) {
        bool valid = false;
        if (effort->is_string()) {
            auto trimmed = core::text::trim_white_space(effort->get_ref<const std::string&>());
            valid = trimmed.empty() || copilot_validation_in(kCvReasoningEfforts, trimmed);
        }
        if (!valid) {
            const std::string list = copilot_validation_join(kCvReasoningEfforts);
            return copilot_validation_error("copilot.validation.invalid_reasoning_effort",
                                            fmt::format("推理强度只能是 {}", list),
                                            fmt::format("Reasoning effort must be one of {}", list));
        }
    }
    if (settings.contains("provider")) return validate_copilot_byo_provider(id, settings);
    const Json* env = copilot_validation_member(settings, "env");
    if (!env) return ok();
    if (!env->is_object())
        return copilot_validation_error("copilot.validation.env_not_object", "GitHub Copilot CLI 的 env 必须是对象",
                                        "GitHub Copilot CLI env must be an object");
    for (auto it = env->begin(); it != env->end(); ++it) {
        if (it->is_null()) continue;
        if (!it->is_string())
            return copilot_validation_error(
                "copilot.validation.env_not_string",
                fmt::format("GitHub Copilot CLI 环境变量 {} 必须是字符串", it.key()),
                fmt::format("GitHub Copilot CLI environment variable {} must be a string", it.key()));
        // Header lines are separated by line breaks; every other variable is one line.
        if (copilot_has_control_char(it->get_ref<const std::string&>(), it.key() == "COPILOT_PROVIDER_HEADERS"))
            return copilot_validation_error(
                "copilot.validation.env_multiline",
                fmt::format("GitHub Copilot CLI 环境变量 {} 不能包含控制字符", it.key()),
                fmt::format("GitHub Copilot CLI environment variable {} must not contain control characters",
                            it.key()));
    }
    return ok();
}

Result<void> validate_copilot_byo_provider(std::string_view id, const Json& settings) {
    auto points = copilot_validation_code_points(id);
    bool id_ok = !points.empty() && points.size() <= kCopilotProviderIdMaxChars;
    for (char32_t cp : points)
        if (cp == '/' || copilot_validation_is_white_space(cp) || copilot_validation_is_control(cp)) id_ok = false;
    if (!id_ok)
        return copilot_validation_error(
            "copilot.validation.invalid_provider_id",
            fmt::format("供应商 ID「{}」不可用：不能为空，不能含 / 、空白或控制字符，最多 {} 个字符", id,
                        kCopilotProviderIdMaxChars),
            fmt::format("Provider ID \"{}\" is invalid: it must be non-empty, without /, whitespace or control "
                        "characters, and at most {} characters",
                        id, kCopilotProviderIdMaxChars));
    const Json* provider = copilot_validation_member(settings, "provider");
    if (!provider || !provider->is_object())
        return copilot_validation_error("copilot.validation.provider_not_object", "自带模型的 provider 必须是对象",
                                        "The bring-your-own-model provider must be an object");
    std::string base;
    if (const Json* b = copilot_validation_member(*provider, "baseUrl"); copilot_validation_is_string(b))
        base = b->get<std::string>();
    auto url = network::parse_url(base);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->has_host())
        return copilot_validation_error("copilot.validation.invalid_base_url",
                                        fmt::format("接口地址不是有效的 http(s) 地址: {}", base),
                                        fmt::format("The endpoint is not a valid http(s) URL: {}", base));
    const Json* models = copilot_validation_member(settings, "models");
    if (!models || !models->is_array() || models->empty())
        return copilot_validation_error("copilot.validation.missing_model", "自带模型至少要有一个模型",
                                        "Bring-your-own-model providers need at least one model");
    Json document = Json::object();
    document["providers"] = Json::array({TRY(build_copilot_provider_entry(id, settings))});
    document["models"] = Json::array();
    for (auto& model : TRY(build_copilot_model_entries(id, settings))) document["models"].push_back(std::move(model));
    if (auto path = find_control_char_path(document, ""))
        return copilot_validation_error(
            "copilot.validation.control_chars", fmt::format("{} 不能包含换行等控制字符", *path),
            fmt::format("{} must not contain control characters such as line breaks", *path));
    return validate_copilot_providers_document(document, std::string(id));
}

Result<Json> build_copilot_provider_entry(std::string_view id, const Json& settings) {
    const Json* provider = copilot_validation_member(settings, "provider");
    if (!provider || !provider->is_object())
        return copilot_validation_error("copilot.validation.provider_not_object", "自带模型的 provider 必须是对象",
                                        "The bring-your-own-model provider must be an object");
    Json entry = Json::object();
    entry["name"] = std::string(id);
    for (auto it = provider->begin(); it != provider->end(); ++it)
        if (it.key() != "name") entry[it.key()] = it.value();
    return entry;
}

Result<std::vector<Json>> build_copilot_model_entries(std::string_view id, const Json& settings) {
    std::vector<Json> out;
    const Json* models = copilot_validation_member(settings, "models");
    if (!models) return out;
    if (!models->is_array())
        return copilot_validation_error("copilot.validation.models_not_array", "自带模型的 models 必须是数组",
                                        "The bring-your-own-model models must be an array");
    for (const auto& model : *models) {
        if (!model.is_object())
            return copilot_validation_error("copilot.validation.model_not_object", "每个模型都必须是对象",
                                            "Each model must be an object");
        Json entry = Json::object();
        if (auto found = model.find("id"); found != model.end()) entry["id"] = *found;
        entry["provider"] = std::string(id);
        for (auto it = model.begin(); it != model.end(); ++it)
            if (it.key() != "id" && it.key() != "provider") entry[it.key()] = it.value();
        out.push_back(std::move(entry));
    }
    return out;
}

Result<void> validate_copilot_providers_document(const Json& document, const std::optional<std::string>& target) {
    if (!document.is_object())
        return copilot_validation_doc_error("providers.json 必须是 JSON 对象", "providers.json must be a JSON object");
    const Json* providers = copilot_validation_member(document, "providers");
    if (providers && !providers->is_array())
        return copilot_validation_doc_error("providers.json 的 providers 必须是数组",
                                            "providers in providers.json must be an array");
    const Json* models = copilot_validation_member(document, "models");
    if (models && !models->is_array())
        return copilot_validation_doc_error("providers.json 的 models 必须是数组",
                                            "models in providers.json must be an array");
    std::set<std::string> names;
    if (providers)
        for (std::size_t i = 0; i < providers->size(); ++i)
            TRY_VOID(copilot_validation_check_provider_entry((*providers)[i], i, target, names));
    std::set<std::pair<std::string, std::string>> seen;
    if (models)
        for (std::size_t i = 0; i < models->size(); ++i)
            TRY_VOID(copilot_validation_check_model_entry((*models)[i], i, target, names, seen));
    return ok();
}

std::optional<std::string> find_control_char_path(const Json& value, std::string_view prefix) {
    // An explicit stack: settings may nest as deep as whoever wrote them chose. An entry
    // without a value is a key found holding a control character: its path is the answer.
    struct Pending {
        const Json* value;
        std::string path;
    };
    std::vector<Pending> stack{{&value, std::string(prefix)}};
    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        if (!current.value) return current.path;
        const Json& v = *current.value;
        if (v.is_string()) {
            if (copilot_has_control_char(v.get_ref<const std::string&>())) return current.path;
        } else if (v.is_array()) {
            for (std::size_t i = v.size(); i-- > 0;) stack.push_back({&v[i], fmt::format("{}[{}]", current.path, i)});
        } else if (v.is_object()) {
            // Members in order, each key before its value: pushed the other way round.
            std::vector<Pending> members;
            for (auto it = v.begin(); it != v.end(); ++it) {
                std::string path = current.path.empty() ? it.key() : fmt::format("{}.{}", current.path, it.key());
                if (copilot_has_control_char(it.key())) members.push_back({nullptr, path});
                members.push_back({&it.value(), std::move(path)});
            }
            for (std::size_t i = members.size(); i-- > 0;) stack.push_back(std::move(members[i]));
        }
    }
    return std::nullopt;
}

} // namespace quvix::clients::copilot
