#include "clients/agy/agy_config.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "clients/agy/paths.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/unicode.h"

namespace quvix::clients::agy {

namespace fs = std::filesystem;

namespace {

const Json* agy_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> agy_non_blank(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (core::text::is_blank(text)) return std::nullopt;
    return text;
}

} // namespace

AgyProviderValues extract_agy_provider_values(const Json& settings) {
    AgyProviderValues out;
    const Json* env = agy_member(settings, "env");
    if (env && !env->is_object()) env = nullptr;
    if (env) {
        out.api_key = agy_non_blank(agy_member(*env, "GEMINI_API_KEY"));
        out.base_url = agy_non_blank(agy_member(*env, "GOOGLE_GEMINI_BASE_URL"));
    }
    const Json* config = agy_member(settings, "config");
    const Json* model = config ? agy_member(*config, "model") : nullptr;
    const Json* name = model ? agy_member(*model, "name") : nullptr;
    const Json* candidate = name && name->is_string() ? name : nullptr;
    if (!candidate && env) candidate = agy_member(*env, "GEMINI_MODEL");
    out.model = agy_non_blank(candidate);
    return out;
}

bool agy_settings_has_provider_values(const Json& settings) {
    auto values = extract_agy_provider_values(settings);
    return values.api_key || values.base_url || values.model;
}

Result<Json> read_agy_live_config() {
    const fs::path path = agy::get_agy_settings_path();
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return AppError::localized("agy.config.missing", "Antigravity 配置文件不存在",
                                   "Antigravity configuration files are missing");
    // A directory opens as a stream on some systems and reads as nothing: refuse it as the
    // read error it is rather than report empty text as bad JSON.
    if (fs::is_directory(status)) return app_error_io(config::path_to_text(path), IoError::from_errno(EISDIR));
    auto text = TRY(config::read_utf8_file(path));
    auto parsed = parse_json(text);
    if (!parsed) return AppError::config("Invalid agy settings.json: " + parsed.error().text());

    Json name = nullptr;
    if (const Json* model = agy_member(*parsed, "model"); model && !model->is_null()) name = *model;
    Json out = Json::object();
    out["env"] = Json::object();
    out["config"] = Json{{"model", Json{{"name", std::move(name)}}}};
    return out;
}

} // namespace quvix::clients::agy
