// The one place where the JSON value type's members are compiled (core/codec/json.h
// declares them extern for every other file).
#include "core/codec/json.h"

template class nlohmann::basic_json<nlohmann::ordered_map>;
