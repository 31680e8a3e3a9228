#pragma once
// What the tray asks of a client it shows: which of its providers count as official, which
// account a provider's quota belongs to and how the saved accounts are named, which of the
// maker's groups it offers, and whether a switch needs a restart. A module hands this out through ClientModule::tray();
// the tray shows exactly the clients that have one, in the declaration order of AppType.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/provider.h"
#include "records/usage_result.h"

namespace quvix::clients {

class TrayTarget {
  public:
    virtual ~TrayTarget() = default;

    // Whether `provider` counts as official beyond the "official" category: signed in through
    // the client's own sign-in.
    virtual bool counts_as_official(const Provider&) const { return false; }
    // The account of the client's own sign-in that `provider` is bound to, whose quota the tray
    // shows; none for every other provider.
    virtual std::optional<std::string> sign_in_account(const Provider&) const { return std::nullopt; }
    // The quota of such an account, trimmed in place; a blank one is the sign-in's default
    // account, whose id is written back. None when the sign-in has no account at all.
    virtual std::optional<std::expected<SubscriptionQuota, std::string>>
    sign_in_account_quota(std::string& account) const {
        (void)account;
        return std::nullopt;
    }
    // The sign-in whose saved accounts the official providers are bound to and labelled with;
    // none where the client keeps no such accounts.
    virtual std::optional<std::string_view> official_account_sign_in() const { return std::nullopt; }
    // Account id to label of those saved accounts, as the client's account store in `data_dir`
    // names them: the tray tells rows bound to them apart by these labels. Read afresh on every
    // call; empty where the client keeps no such accounts or its store cannot be read.
    virtual std::map<std::string, std::string> official_account_labels(const std::filesystem::path&) const {
        return {};
    }
    // The subscription quota of the saved account `key` of that sign-in, read from the data
    // directory's account store; asked only of a client that names such a sign-in.
    virtual std::expected<SubscriptionQuota, std::string> official_account_quota(std::string_view key) const {
        (void)key;
        return std::unexpected(std::string("no saved accounts"));
    }
    // Whether the tray offers the maker's group of this (lower-cased) name for the client.
    virtual bool offers_group(std::string_view) const { return true; }
    // The client picks a new provider up by itself, so a switch from the tray needs no notice
    // asking for a restart.
    virtual bool takes_switch_without_restart() const { return false; }
};

} // namespace quvix::clients
