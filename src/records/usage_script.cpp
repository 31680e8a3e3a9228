#include "records/usage_script.h"

namespace quvix::core::codec {

const RecordCodec<UsageScript>& usage_script_codec() {
    static const RecordCodec<UsageScript> codec = [] {
        using R = UsageScript;
        RecordCodec<R> c("UsageScript");
        c.required("enabled", &R::enabled)
            .required("language", &R::language)
            .required("code", &R::code)
            .optional("timeout", &R::timeout, Omit::IfNone)
            .optional("apiKey", &R::apiKey, Omit::IfNone)
            .optional("baseUrl", &R::baseUrl, Omit::IfNone)
            .optional("accessToken", &R::accessToken, Omit::IfNone)
            .optional("userId", &R::userId, Omit::IfNone)
            .optional("templateType", &R::templateType, Omit::IfNone)
            .optional("autoQueryInterval", &R::autoQueryInterval, Omit::IfNone)
            .optional("codingPlanProvider", &R::codingPlanProvider, Omit::IfNone)
            .optional("accessKeyId", &R::accessKeyId, Omit::IfNone)
            .optional("secretAccessKey", &R::secretAccessKey, Omit::IfNone)
            .optional("teamOrganizationId", &R::teamOrganizationId, Omit::IfNone)
            .optional("teamProjectId", &R::teamProjectId, Omit::IfNone);
        return c;
    }();
    return codec;
}

} // namespace quvix::core::codec
