#pragma once
// A sign-in belongs to the device it was made on: a refresh token used on two machines is
// rotated by its vendor and breaks the other. Some cards hold one in their settings (Codex's
// card taken over from the user's `auth.json`, a Claude card with an OAuth token in its
// environment). The members that hold it, which each client names as JSON pointers into its
// cards' settings, never leave the device in a sync snapshot, and a sync import keeps this
// device's own values for the cards it has and takes none from the other device. API keys are
// not among them: users expect those on every device.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/sqlite.h"

namespace quvix::database {

// The JSON pointers ("/auth/tokens") of the members of a card's settings that hold a sign-in,
// for the client `app_type` names; none for a client whose cards hold none.
using CardSignInMembers = std::function<std::vector<std::string>(std::string_view app_type)>;

// `settings` without the members (a pointer that names nothing is passed by).
Json without_card_sign_ins(Json settings, const std::vector<std::string>& members);
// `incoming` with the members as `own` holds them: each one `own` has replaces or joins the
// incoming one in its place, each one it lacks goes.
Json with_own_card_sign_ins(Json incoming, const Json& own, const std::vector<std::string>& members);

// Drops the members from every card of `conn` (a private copy about to be dumped). A card
// whose settings are not JSON is left as it is: no client reads it as a card.
Result<void> leave_out_card_sign_ins(Connection& conn, const CardSignInMembers& members);
// In `incoming` (an import's staging copy), gives every card the members this device's card
// of the same id and client holds in `current`, and none where it has no such card.
Result<void> keep_own_card_sign_ins(Connection& current, Connection& incoming, const CardSignInMembers& members);

} // namespace quvix::database
