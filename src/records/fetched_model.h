#pragma once
// One model of a model list as the model-list commands answer it: the provider editors' fetch
// and the models a signed-in account may use.

#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

namespace quvix {

// What the command returns per model; `ownedBy` is always written (null when unknown).
struct FetchedModel {
    std::string id;
    std::optional<std::string> owned_by;
    bool operator==(const FetchedModel&) const = default;
};

Json to_json(const FetchedModel& model);
Json to_json(const std::vector<FetchedModel>& models);

} // namespace quvix
