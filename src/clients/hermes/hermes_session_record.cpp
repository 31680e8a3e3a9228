#include "clients/hermes/hermes_session_record.h"

#include "clients/hermes/paths.h"
#include "clients/hermes/sessions.h"
#include "clients/hermes/sessions_rows.h"
#include "clients/hermes/sessions_wsl.h"
#include "core/text/unicode.h"

namespace quvix::clients::hermes {

SessionRecord hermes_session_record() {
    return {
        .provider_id = "hermes",
        .roots = [] { return std::vector<std::filesystem::path>{get_hermes_home_dir() / "sessions"}; },
        .scan = scan_hermes_sessions,
        .load = read_hermes_session_file_messages,
        .database = {.prefix = "sqlite:",
                     .parse =
                         [](std::string_view source) {
                             return parse_hermes_sqlite_source(source).transform([](auto parsed) {
                                 return std::pair(core::text::path_from_text(parsed.first), std::move(parsed.second));
                             });
                         },
                     .own_database = get_hermes_state_db_path,
                     .load = [](std::string_view source,
                                EarlyMessages* early) { return load_hermes_session_messages(source, {}, early); },
                     .remove = delete_hermes_session_from_db,
                     .revision_tables = {"messages"},
                     .cells = {{"messages"}, {"content", "reasoning", "tool_calls"}},
                     .read_cell = [](const std::filesystem::path& database, std::string_view session_id,
                                     std::string_view row_id,
                                     std::string_view column) -> std::optional<SessionResult<std::string>> {
                         const std::string db_text = core::text::path_to_text(database);
                         if (!is_wsl_unc_path(db_text)) return std::nullopt;
                         return read_hermes_wsl_cell(db_text, session_id, row_id, column);
                     }},
        .delete_file = [](const std::filesystem::path&, const std::filesystem::path& source,
                          const std::string& session_id) { return delete_hermes_session_file(session_id, source); }};
}

} // namespace quvix::clients::hermes
