#pragma once
// "My Icons" (「我的图标」): small PNG pictures the user uploads once and reuses for any
// provider, kept as one JSON array in the settings row `custom_icons`, newest first.
//
// Every change loads the whole library, changes a copy and stores it whole. Changes are
// serialised in this process so two at once cannot lose one another's result.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"

namespace quvix::services::provider::icon {

inline constexpr std::size_t kIconLibraryMaxEntries = 100;
inline constexpr std::size_t kIconNameMaxChars = 64;

struct AddCustomIconResult {
    Json icon; // the CustomIconEntry now in the library
    bool existed = false;
};
Json add_custom_icon_result_to_json(const AddCustomIconResult& result);

// The trimmed name, 1 to 64 characters (Unicode scalar values).
Result<std::string> normalize_icon_name(std::string_view name);

// The library as stored, each entry in its written key order (`createdAt` 0 when absent).
Result<std::vector<Json>> load_icon_library(database::DatabaseHandle& db);
// A picture already in the library (byte for byte) is returned as it is, with `existed`.
Result<AddCustomIconResult> add_library_icon(database::DatabaseHandle& db, std::string_view name,
                                             std::string_view data);
Result<Json> rename_library_icon(database::DatabaseHandle& db, std::string_view id, std::string_view name);
Result<void> delete_library_icon(database::DatabaseHandle& db, std::string_view id);

// Run inside the SQL import on the imported database: clears the data icons that fail the
// picture test from provider rows, universal providers and the library. Returns how many.
Result<std::uint64_t> purge_invalid_custom_icons(database::Connection& conn);
// Makes the SQL import run the purge.
void install_imported_icon_purge();

} // namespace quvix::services::provider::icon
