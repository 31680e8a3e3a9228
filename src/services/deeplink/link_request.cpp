/*
 * Defines how an import request is written to and read from JSON, as one table that ties each key
 * to a field of the record. The link parser uses it to produce the JSON form of an incoming link.
 */
#include "services/deeplink/link_request.h"

namespace quvix::core::codec {

const RecordCodec<services::deeplink::DeepLinkImportRequest>& deeplink_import_request_codec() {
    // Built on the first call and then shared; the language makes this initialisation happen once
    // even when threads race, and the returned reference stays valid until the program's static
    // objects are destroyed.
    static const RecordCodec<services::deeplink::DeepLinkImportRequest> codec = [] {
        using R = services::deeplink::DeepLinkImportRequest;
        RecordCodec<R> c("DeepLinkImportRequest");
        // Only version and resource are required, as every parsed link has them; which other keys
        // appear depends on the kind of link. An unset field is left out, while an empty string or
        // a false flag is a value and is written, so "not given" and "given as empty" stay apart.
        // The keys are the stored format: renaming one makes JSON written earlier lose that value.
        c.required("version", &R::version)
            .required("resource", &R::resource)
            .optional("sourceScheme", &R::sourceScheme, Omit::IfNone)
            .optional("app", &R::app, Omit::IfNone)
            .optional("name", &R::name, Omit::IfNone)
            .optional("enabled", &R::enabled, Omit::IfNone)
            .optional("homepage", &R::homepage, Omit::IfNone)
            .optional("endpoint", &R::endpoint, Omit::IfNone)
            .optional("apiKey", &R::apiKey, Omit::IfNone)
            .optional("icon", &R::icon, Omit::IfNone)
            .optional("iconUrl", &R::iconUrl, Omit::IfNone)
            .optional("model", &R::model, Omit::IfNone)
            .optional("notes", &R::notes, Omit::IfNone)
            .optional("haikuModel", &R::haikuModel, Omit::IfNone)
            .optional("sonnetModel", &R::sonnetModel, Omit::IfNone)
            .optional("opusModel", &R::opusModel, Omit::IfNone)
            .optional("apiFormat", &R::apiFormat, Omit::IfNone)
            .optional("content", &R::content, Omit::IfNone)
            .optional("description", &R::description, Omit::IfNone)
            .optional("apps", &R::apps, Omit::IfNone)
            .optional("repo", &R::repo, Omit::IfNone)
            .optional("directory", &R::directory, Omit::IfNone)
            .optional("branch", &R::branch, Omit::IfNone)
            .optional("config", &R::config, Omit::IfNone)
            .optional("configFormat", &R::configFormat, Omit::IfNone)
            .optional("configUrl", &R::configUrl, Omit::IfNone)
            .optional("usageEnabled", &R::usageEnabled, Omit::IfNone)
            .optional("usageScript", &R::usageScript, Omit::IfNone)
            .optional("usageApiKey", &R::usageApiKey, Omit::IfNone)
            .optional("usageBaseUrl", &R::usageBaseUrl, Omit::IfNone)
            .optional("usageAccessToken", &R::usageAccessToken, Omit::IfNone)
            .optional("usageUserId", &R::usageUserId, Omit::IfNone)
            .optional("usageAutoInterval", &R::usageAutoInterval, Omit::IfNone);
        return c;
    }();
    return codec;
}

} // namespace quvix::core::codec
