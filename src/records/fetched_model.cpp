/*
 * Turns model records into JSON through one field table; the list overload calls the single-model
 * one for each element, so both agree on keys and nulls.
 */
#include "records/fetched_model.h"

namespace quvix {

namespace {
const core::codec::RecordCodec<FetchedModel>& fetched_model_codec() {
    static const core::codec::RecordCodec<FetchedModel> codec = [] {
        core::codec::RecordCodec<FetchedModel> c("FetchedModel");
        // Omit::Never keeps the key in the output: a model without an owner still gets "ownedBy":
        // null.
        c.required("id", &FetchedModel::id).optional("ownedBy", &FetchedModel::owned_by, core::codec::Omit::Never);
        return c;
    }();
    return codec;
}
} // namespace

Json to_json(const FetchedModel& model) { return fetched_model_codec().write(model); }

Json to_json(const std::vector<FetchedModel>& models) {
    Json a = Json::array();
    for (const auto& m : models) a.push_back(to_json(m));
    return a;
}

} // namespace quvix
