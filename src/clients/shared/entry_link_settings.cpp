/*
 * Builds one provider entry from a link's fields, using the form's member names and its rule for
 * blank values.
 */
#include "clients/shared/entry_link_settings.h"

#include "clients/shared/link_provider.h"

namespace quvix::clients::shared {

Result<Json> entry_link_settings(const EntryLinkForm& form, const LinkSettingsInput& input) {
    const LinkProviderFields& f = input.fields;
    std::optional<std::string> model = f.model;
    // A missing required model returns its error before any settings are built.
    if (form.requires_model_of) model = TRY(require_deeplink_model(form.requires_model_of, f));
    Json settings = Json::object();
    if (form.name_at && f.name && !f.name->empty()) settings[form.name_at] = *f.name;
    if (form.writes_blank_address) {
        settings[form.base_url_at] = input.first_endpoint;
        settings[form.api_key_at] = f.apiKey.value_or("");
    } else {
        if (!input.first_endpoint.empty()) settings[form.base_url_at] = input.first_endpoint;
        // Here a key given as "" is still written, while an empty address is left out.
        if (f.apiKey) settings[form.api_key_at] = *f.apiKey;
    }
    settings[form.wire_at] = input.wire_name;
    // The model "m1" becomes [{"id":"m1","name":"m1"}].
    if (model) settings["models"] = Json::array({Json{{"id", *model}, {"name", *model}}});
    return settings;
}

} // namespace quvix::clients::shared
