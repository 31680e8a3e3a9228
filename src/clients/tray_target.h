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

// A client's tray entry as data: each member left empty gives the TrayTarget's default answer.
struct TrayRecord {
    bool (*counts_as_official)(const Provider&) = nullptr;
    std::optional<std::string> (*sign_in_account)(const Provider&) = nullptr;
    std::optional<std::expected<SubscriptionQuota, std::string>> (*sign_in_account_quota)(std::string& account) =
        nullptr;
    std::optional<std::string_view> official_account_sign_in = {};
    std::map<std::string, std::string> (*official_account_labels)(const std::filesystem::path& data_dir) = nullptr;
    std::expected<SubscriptionQuota, std::string> (*official_account_quota)(std::string_view key) = nullptr;
    // The maker's groups whose (lower-cased) name holds this are not offered for the client.
    std::string_view hides_groups_naming = {};
    bool takes_switch_without_restart = false;
};

// The tray entry a client's record describes.
class TrayRows final : public TrayTarget {
  public:
    explicit TrayRows(const TrayRecord& record) : m_record(record) {}
    bool counts_as_official(const Provider& provider) const override {
        return m_record.counts_as_official && m_record.counts_as_official(provider);
    }
    std::optional<std::string> sign_in_account(const Provider& provider) const override {
        if (!m_record.sign_in_account) return std::nullopt;
        return m_record.sign_in_account(provider);
    }
    std::optional<std::expected<SubscriptionQuota, std::string>>
    sign_in_account_quota(std::string& account) const override {
        if (!m_record.sign_in_account_quota) return std::nullopt;
        return m_record.sign_in_account_quota(account);
    }
    std::optional<std::string_view> official_account_sign_in() const override {
        return m_record.official_account_sign_in;
    }
    std::map<std::string, std::string> official_account_labels(const std::filesystem::path& data_dir) const override {
        if (!m_record.official_account_labels) return {};
        return m_record.official_account_labels(data_dir);
    }
    std::expected<SubscriptionQuota, std::string> official_account_quota(std::string_view key) const override {
        if (!m_record.official_account_quota) return TrayTarget::official_account_quota(key);
        return m_record.official_account_quota(key);
    }
    bool offers_group(std::string_view name) const override {
        return m_record.hides_groups_naming.empty() ||
               name.find(m_record.hides_groups_naming) == std::string_view::npos;
    }
    bool takes_switch_without_restart() const override { return m_record.takes_switch_without_restart; }

  private:
    const TrayRecord& m_record;
};

} // namespace quvix::clients
