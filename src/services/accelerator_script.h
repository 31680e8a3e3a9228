#pragma once
// The Windows PowerShell script that reports and removes what an older release's "site
// acceleration" left behind. `hosts` are the service's two host names the hosts-file block may
// name (its website host and its apiCf API host).

#include <string>
#include <string_view>

namespace quvix::services {

// The script's text for these host names (UTF-8, without a byte-order mark).
std::string accelerator_cleanup_script(std::string_view website_host, std::string_view api_host);

} // namespace quvix::services
