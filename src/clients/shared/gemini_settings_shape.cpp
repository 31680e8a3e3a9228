#include "clients/shared/gemini_settings_shape.h"

namespace quvix::clients::shared {

Result<void> validate_gemini_settings_json(const Json& settings) {
    if (!settings.is_object()) return {};
    auto env = settings.find("env");
    if (env != settings.end() && !env->is_object())
        return AppError::localized("gemini.validation.invalid_env", "Gemini 配置格式错误: env 必须是对象",
                                   "Gemini config invalid: env must be an object");
    auto config = settings.find("config");
    if (config != settings.end() && !config->is_null() && !config->is_object())
        return AppError::localized("gemini.validation.invalid_config", "Gemini 配置格式错误: config 必须是对象",
                                   "Gemini config invalid: config must be an object");
    return {};
}

} // namespace quvix::clients::shared
