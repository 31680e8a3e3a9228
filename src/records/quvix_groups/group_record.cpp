/*
 * Describes in one static codec how a group's fields map to JSON keys, so that reading and writing
 * follow the same table.
 */
#include "records/quvix_groups/group_record.h"

#include <cmath>

namespace quvix::records::quvix_groups {

const core::codec::RecordCodec<QuvixGroup>& quvix_group_codec() {
    // Built on the first call, once even with several threads, and then handed out by reference.
    static const core::codec::RecordCodec<QuvixGroup> c = [] {
        core::codec::RecordCodec<QuvixGroup> r("QuvixGroup");
        r.required("id", &QuvixGroup::id)
            .required("name", &QuvixGroup::name)
            .optional_defaulted("description", &QuvixGroup::description, core::codec::Omit::IfNone)
            .custom(
                "rateMultiplier", core::codec::Presence::Optional,
                [](QuvixGroup& g, const Json& v) -> std::optional<core::codec::ReadError> {
                    // A value that fails to read returns its error before g is touched.
                    auto read = core::codec::Codec<double>::read(v);
                    if (!read) return std::move(read).error();
                    g.rate_multiplier = *read;
                    return std::nullopt;
                },
                [](const QuvixGroup& g) -> std::optional<Json> {
                    // No value leaves the key out, while the empty Json below is written as null:
                    // none gives no key, NaN gives null.
                    if (!g.rate_multiplier) return std::nullopt;
                    return std::isfinite(*g.rate_multiplier) ? Json(*g.rate_multiplier) : Json();
                },
                [](QuvixGroup& g) { g.rate_multiplier.reset(); }, {}, true)
            .required("platform", &QuvixGroup::platform)
            .required("supportedModels", &QuvixGroup::supported_models);
        return r;
    }();
    return c;
}

} // namespace quvix::records::quvix_groups
