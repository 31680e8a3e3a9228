#pragma once
// The client named by a command's argument: read as text and parsed with the forgiving app
// parser, so an unknown key answers that parser's own text ("Allowed: …").

#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::commands {

inline Result<AppType> app_argument(const app::CommandContext& ctx, std::string_view key = "app") {
    auto text = TRY(ctx.args().get<std::string>(key));
    return parse_app_type(text);
}

} // namespace quvix::commands
