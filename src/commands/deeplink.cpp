#include "commands/deeplink.h"

#include "app/dispatch.h"
#include "core/log/logging.h"
#include "network/redact.h"
#include "services/deeplink/link_parser.h"

namespace quvix {

void register_deeplink_commands(CommandTable& table) {
    table.add(CommandEntry{"parse_deeplink", CommandKind::InPlace, CommandInput::Read, [](CommandContext& ctx) {
                               auto url = ctx.args().get<std::string>("url");
                               if (!url) return fail_with(url.error());
                               shell::log_target("quvix_lib::commands::deeplink")
                                   ->info("Parsing deep link URL: {}", redact_url_for_log(*url, {}));
                               return to_outcome(services::deeplink::parse_incoming_deeplink(*url));
                           }});
}

} // namespace quvix
