#pragma once
// The session record of a client of the Pi family: its roots and its reader follow from its
// profile; the client adds its own scan and deleter.

#include <string_view>

#include "clients/session_store.h"
#include "clients/shared/pi_session_early.h"
#include "clients/shared/pi_session_list.h"

namespace quvix::clients::shared::pi_family {

template <const PiSessionProfile& (*Profile)()> SessionRecord pi_family_session_record(std::string_view id) {
    return {
        .provider_id = id,
        .roots =
            [] {
                std::vector<std::filesystem::path> roots;
                for (auto& root : pi_session_roots(Profile())) roots.push_back(std::move(root.path));
                return roots;
            },
        .load =
            [](const std::filesystem::path& source, EarlyMessages* early) {
                return early ? load_pi_session_messages_early(Profile(), source, *early)
                             : load_pi_session_messages(Profile(), source);
            },
    };
}

} // namespace quvix::clients::shared::pi_family
