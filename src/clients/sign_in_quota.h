#pragma once
// The subscription quota of a client tool's own sign-in on this computer: which reader the
// quota service asks for it. The readers are the services' (they read the tool's credentials
// and ask the vendor); a module names its reader by the identifier the services register it
// under, so the quota service keeps no list of clients and the module no vendor code. A
// module hands this out through ClientModule::sign_in_quota(); a client without one has no
// subscription the application can read.

#include <string_view>

namespace quvix::clients {

class SignInQuota {
  public:
    virtual ~SignInQuota() = default;

    // The identifier of the reader ("codex-cli"); a name no reader is registered under reads
    // as no quota found.
    virtual std::string_view sign_in_quota_reader() const = 0;
};

} // namespace quvix::clients
