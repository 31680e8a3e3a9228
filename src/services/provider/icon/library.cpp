/*
 * Keeps the library of uploaded icons and clears invalid icon images out of imported data. Adding,
 * renaming and deleting each read the whole list, change it and store it whole again, all under
 * one process-wide mutex, since two overlapping rounds would lose one of the changes. Every upload
 * must pass the same PNG data URL check that the purge applies. The purge works on a bare
 * connection and on stored text instead of records, and takes no part in that locking.
 */
#include "services/provider/icon/library.h"

#include <chrono>
#include <mutex>
#include <random>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/shared/common_config/containment.h"
#include "clients/shared/icon_check.h"
#include "core/log/logging.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "database/dao/custom_icons.h"
#include "database/sql_dump.h"

namespace quvix::services::provider::icon {

namespace {

constexpr std::string_view kIconLogTarget = "quvix_lib::services::provider::icon";

// A function-local static is built on first use, and C++ makes that safe between threads. The one
// mutex serves all databases of the process.
std::mutex& icon_library_mutex() {
    static std::mutex m;
    return m;
}

// Counts code points in UTF-8 by skipping continuation bytes, which have the form 10xxxxxx: "é" is
// C3 A9 and counts 1, where size() would say 2. The input is not validated.
std::size_t icon_scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// 36 characters, lower-case, hyphenated; version 4, RFC 4122 variant.
std::string icon_new_uuid_v4() {
    // A name, not a secret: a system without entropy still takes the upload.
    return core::text::unique_uuid_v4();
}

std::int64_t icon_now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

AppError icon_invalid_error() {
    return AppError::localized("provider.icon.invalid", "自定义图标无效，请重新上传",
                               "The custom icon is invalid, please upload it again");
}

using database::dao::CustomIconRecord;

// Entries that do not read as a record are left out. Since the changing operations store this list
// again, their next successful write also drops those entries from the database.
Result<std::vector<CustomIconRecord>> icon_library_records(database::DatabaseHandle& db) {
    auto entries = TRY(database::dao::load_custom_icon_library(db));
    std::vector<CustomIconRecord> records;
    records.reserve(entries.size());
    for (const auto& e : entries)
        if (auto record = database::dao::read_icon_record(e)) records.push_back(std::move(*record));
    return records;
}

// Replaces the stored library as a whole, so callers must pass every record that is to remain.
Result<void> store_icon_library_records(database::DatabaseHandle& db, const std::vector<CustomIconRecord>& records) {
    std::vector<Json> entries;
    entries.reserve(records.size());
    for (const auto& record : records) entries.push_back(database::dao::write_icon_record(record));
    return database::dao::store_custom_icon_library(db, entries);
}

} // namespace

Json add_custom_icon_result_to_json(const AddCustomIconResult& result) {
    // Built once, on the first call, and only read afterwards.
    static const core::codec::RecordCodec<AddCustomIconResult> codec = [] {
        core::codec::RecordCodec<AddCustomIconResult> c("AddCustomIconResult");
        c.required("icon", &AddCustomIconResult::icon).required("existed", &AddCustomIconResult::existed);
        return c;
    }();
    return codec.write(result);
}

Result<std::string> normalize_icon_name(std::string_view name) {
    // Trimming comes first, so surrounding blanks do not count towards the limit and a name of
    // blanks alone is refused as empty.
    std::string_view trimmed = core::text::trim_white_space(name);
    if (trimmed.empty()) return AppError::localized("customIcon.nameEmpty", "请给图标起个名字", "Please name the icon");
    if (icon_scalar_count(trimmed) > kIconNameMaxChars)
        return AppError::localized("customIcon.nameTooLong",
                                   fmt::format("图标名称不能超过 {} 个字符", kIconNameMaxChars),
                                   fmt::format("The icon name cannot exceed {} characters", kIconNameMaxChars));
    return std::string(trimmed);
}

Result<std::vector<Json>> load_icon_library(database::DatabaseHandle& db) {
    auto records = TRY(icon_library_records(db));
    std::vector<Json> out;
    out.reserve(records.size());
    for (const auto& record : records) out.push_back(database::dao::write_icon_record(record));
    return out;
}

Result<AddCustomIconResult> add_library_icon(database::DatabaseHandle& db, std::string_view name,
                                             std::string_view data) {
    // Name and image are checked before the lock is taken, so a bad request neither waits nor
    // reads the library.
    auto trimmed = TRY(normalize_icon_name(name));
    if (!clients::shared::is_valid_png_data_url(data)) return icon_invalid_error();
    std::lock_guard lock(icon_library_mutex());
    auto library = TRY(icon_library_records(db));
    // Looked for before the size limit: an image already held succeeds even in a full library. The
    // stored record is returned with its old name, and the submitted name is dropped.
    for (const auto& record : library)
        if (record.data == data) return AddCustomIconResult{database::dao::write_icon_record(record), true};
    if (library.size() >= kIconLibraryMaxEntries)
        return AppError::localized(
            "customIcon.libraryFull", fmt::format("「我的图标」最多存 {} 个，请先删掉一些", kIconLibraryMaxEntries),
            fmt::format("My Icons holds up to {} icons, please delete some first", kIconLibraryMaxEntries));
    CustomIconRecord record{icon_new_uuid_v4(), std::move(trimmed), std::string(data), icon_now_millis()};
    // Written out before the move on the next line takes the strings out of the record. Inserting
    // at the front puts the newest icon first.
    Json entry = database::dao::write_icon_record(record);
    library.insert(library.begin(), std::move(record));
    TRY_VOID(store_icon_library_records(db, library));
    return AddCustomIconResult{std::move(entry), false};
}

Result<Json> rename_library_icon(database::DatabaseHandle& db, std::string_view id, std::string_view name) {
    auto trimmed = TRY(normalize_icon_name(name));
    std::lock_guard lock(icon_library_mutex());
    auto library = TRY(icon_library_records(db));
    for (auto& record : library) {
        if (record.id != id) continue;
        // Moving the name inside the loop is fine because this pass always leaves the function.
        record.name = std::move(trimmed);
        Json renamed = database::dao::write_icon_record(record);
        TRY_VOID(store_icon_library_records(db, library));
        return renamed;
    }
    return AppError::localized("customIcon.notFound", "这个图标已经不在「我的图标」里了",
                               "This icon is no longer in My Icons");
}

Result<void> delete_library_icon(database::DatabaseHandle& db, std::string_view id) {
    std::lock_guard lock(icon_library_mutex());
    auto library = TRY(icon_library_records(db));
    const auto before = library.size();
    std::erase_if(library, [&](const CustomIconRecord& record) { return record.id == id; });
    // An unknown id counts as success and skips the write.
    if (library.size() == before) return {};
    return store_icon_library_records(db, library);
}

// Returns the sum of three passes: 2 provider rows, 1 universal provider and 3 library entries
// give 6. Each pass writes only what it has to change.
Result<std::uint64_t> purge_invalid_custom_icons(database::Connection& conn) {
    std::uint64_t count = 0;

    // 1. Provider rows.
    auto rows = TRY(database::dao::load_provider_data_icons(conn));
    for (const auto& row : rows) {
        if (clients::shared::is_valid_png_data_url(row.icon)) continue;
        TRY_VOID(database::dao::clear_provider_icon(conn, row.id, row.app_type));
        ++count;
    }

    // 2. Universal providers.
    if (auto text = TRY(database::dao::read_universal_providers_text(conn))) {
        auto parsed = parse_json(*text);
        // Text that does not parse to an object is left as it stands and is no failure.
        if (parsed && parsed->is_object()) {
            std::uint64_t cleared = 0;
            for (auto& [key, value] : parsed->items()) {
                if (!value.is_object()) continue;
                auto icon = value.find("icon");
                if (icon == value.end() || !icon->is_string()) continue;
                const auto& data = icon->get_ref<const std::string&>();
                // Only embedded images are judged. A plain icon name such as "star" lacks the
                // "data:" prefix and stays.
                if (data.size() < 5 || !data.starts_with("data:") || clients::shared::is_valid_png_data_url(data))
                    continue;
                // Removed as every removal of a stored member is: the object's last member
                // takes the removed one's place.
                clients::shared::common_config::swap_remove_json_member(value, "icon");
                // The colour goes with its icon, and the pair counts once. The reference held in
                // data ended with the removed member, so it must not be read from here on.
                clients::shared::common_config::swap_remove_json_member(value, "iconColor");
                ++cleared;
            }
            // With nothing cleared, the stored text keeps its exact bytes instead of being
            // reformatted.
            if (cleared != 0) {
                TRY_VOID(database::dao::replace_universal_providers_text(conn, to_json_compact(*parsed)));
                count += cleared;
            }
        }
    }

    // 3. The icon library.
    if (auto text = TRY(database::dao::read_custom_icons_text(conn))) {
        auto parsed = parse_json(*text);
        if (parsed && parsed->is_array()) {
            // Elements are judged as raw JSON and copied unchanged, so those kept retain their
            // order and any further members.
            Json kept = Json::array();
            std::uint64_t dropped = 0;
            for (const auto& element : *parsed) {
                // Stays null for an element that is no object or has no string under "data"; such
                // an element is dropped like one with a bad image.
                const Json* data = nullptr;
                if (element.is_object())
                    if (auto it = element.find("data"); it != element.end() && it->is_string()) data = &*it;
                if (data && clients::shared::is_valid_png_data_url(data->get_ref<const std::string&>()))
                    kept.push_back(element);
                else
                    ++dropped;
            }
            if (dropped != 0) {
                TRY_VOID(database::dao::replace_custom_icons_text(conn, to_json_compact(kept)));
                count += dropped;
            }
        }
    }

    if (count != 0) core::log::log_target(kIconLogTarget)->warn("导入的数据里有 {} 个无效的自定义图标，已清空", count);
    return count;
}

void install_imported_icon_purge() {
    // Passes a purge error on to the database layer and discards the count. It has to be
    // registered before an import for that import to be purged.
    database::set_imported_icon_sanitizer([](database::Connection& conn) -> Result<void> {
        TRY(purge_invalid_custom_icons(conn));
        return {};
    });
}

} // namespace quvix::services::provider::icon
