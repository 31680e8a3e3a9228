#pragma once
// Moving one client of this device to another of the account's groups: this device's key of
// the client moves on the console (confirmed by reading it back), the client's group provider
// is rebuilt for the new group and made current. When the local side fails, both sides are put
// back; when putting the key back fails too, the key is read once more and the message says in
// which group it really is.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"
#include "records/quvix_groups/group_record.h"

namespace quvix::services::quvix_groups {

// The switch's answer: the client (its key, lower case), the group it now runs, this device's
// key on the console, the provider made current, whether the client's own files were rewritten
// (it must restart), and whether the client moved onto the managed key (not only its records).
struct QuvixGroupSwitchResult {
    std::string appId;
    records::quvix_groups::QuvixGroup group;
    std::string keyId;
    std::string providerId;
    std::string providerName;
    bool requiresClientRestart = false;
    bool activatedManagedKey = false;
};
const core::codec::RecordCodec<QuvixGroupSwitchResult>& quvix_group_switch_result_codec();

// The web interface's switch and the tray's (which passes no preference).
Result<QuvixGroupSwitchResult> run_quvix_managed_group_switch(const app::AppState& state, std::string_view app_id,
                                                              std::int64_t group_id,
                                                              std::optional<CodexAutoPreference> preference);

namespace detail {
// When this device last switched a group, under its mutex; operation_lock_testing.h forgets it.
std::mutex& switch_instant_mutex();
std::optional<std::chrono::steady_clock::time_point>& switch_last_instant();
} // namespace detail

} // namespace quvix::services::quvix_groups

namespace quvix::core::codec {
template <> struct Codec<services::quvix_groups::QuvixGroupSwitchResult> {
    static Json write(const services::quvix_groups::QuvixGroupSwitchResult& r) {
        return services::quvix_groups::quvix_group_switch_result_codec().write(r);
    }
};
} // namespace quvix::core::codec
