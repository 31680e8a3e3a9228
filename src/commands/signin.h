#pragma once
// The unified sign-in commands (`auth_*`): read the page's arguments, hand them to the sign-in
// service, answer its record or its error text.

namespace quvix {

class CommandTable;

void register_signin_commands(CommandTable& table);

} // namespace quvix
