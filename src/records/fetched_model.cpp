#include "records/fetched_model.h"

namespace quvix {

Json to_json(const FetchedModel& model) {
    Json o = Json::object();
    o["id"] = model.id;
    o["ownedBy"] = model.owned_by ? Json(*model.owned_by) : Json(nullptr);
    return o;
}

Json to_json(const std::vector<FetchedModel>& models) {
    Json a = Json::array();
    for (const auto& m : models) a.push_back(to_json(m));
    return a;
}

} // namespace quvix
