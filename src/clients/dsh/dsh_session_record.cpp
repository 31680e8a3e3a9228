#include "clients/dsh/dsh_session_record.h"

#include "clients/dsh/sessions.h"

namespace quvix::clients::dsh {

SessionRecord dsh_session_record() {
    return {.provider_id = "dsh",
            .roots = dsh_session_roots,
            .scan = scan_reporting_nothing<scan_dsh_sessions>,
            .load = load_dsh_session_messages,
            .decode_log = [](const std::filesystem::path& log) -> std::optional<SessionResult<std::string>> {
                if (log.extension() != ".zstd") return std::nullopt;
                return read_dsh_session_bytes(log);
            },
            .delete_hint = "Delete this session in DeepSeek Harness to keep its native history consistent"};
}

} // namespace quvix::clients::dsh
