#pragma once
// The skill service's managed state, registered at start-up for the skill commands: the
// service's per-run table behind its lock, empty at the start. Downloads go through the
// process's shared HTTP client (`network::get_shared_http_client`), so the state holds none.

#include <map>
#include <mutex>
#include <string>

namespace quvix::services::skill {

struct SkillServiceState {
    std::mutex lock;
    std::map<std::string, std::string> entries;
};

} // namespace quvix::services::skill
