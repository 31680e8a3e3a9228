/*
 * Holds the saved Claude accounts in memory, describes them for the page, and signs out one or all
 * of them. A listing reloads the store under its mutex, then describes a copy in a blocking job,
 * and the managed-account functions turn the entries into JSON. Removal changes the store under
 * two locks, saves it, and only then deletes folders and syncs the official account. The accounts
 * file, the login expiries and the account folders are separate records, so the order of these
 * steps keeps them in agreement.
 */
#include "clients/claude/signin/account_state.h"

#include <algorithm>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "clients/claude/accounts/account_dirs.h"
#include "clients/claude/accounts/cc_locks.h"
#include "clients/claude/accounts/signin_files.h"
#include "clients/claude/claude_official.h"
#include "clients/claude/signin/official_signin.h"
#include "clients/claude/signin/snapshot_state.h"
#include "clients/shared/signin/managed_auth.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude::signin {
namespace fs = std::filesystem;
namespace cca = clients::claude::accounts;
namespace {

constexpr std::string_view kClaudeProviderId = "claude_official";
constexpr std::string_view kClaudeWebDomain = "claude.ai";

// Counts characters, not bytes, by reading each UTF-8 lead byte, so a cut never splits a
// character. For "aéb" and a count of 2 it steps 1 byte, then 2, and returns the first 3 bytes,
// "aé". The final min covers text that ends inside a character, where the step would run past the
// end.
std::string first_chars(const std::string& text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        const auto lead = static_cast<unsigned char>(text[i]);
        i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return text.substr(0, std::min(i, text.size()));
}

} // namespace

Result<std::shared_ptr<ClaudeAccountState>> create_claude_account_state(const fs::path& data_dir) {
    auto state = std::make_shared<ClaudeAccountState>();
    state->data_dir = data_dir;
    state->store = cca::load_claude_accounts(data_dir);
    install_claude_account_signin();
    return state;
}

// Copies the stored fields and works out whether the account has a usable place to sign in from.
// Its own folder is checked first, then that folder's previous sibling, and last the default
// configuration, which counts only when its identity has this key.
ClaudeAccountEntry describe_claude_account(const std::string& key, const AccountData& account,
                                           const fs::path& data_dir) {
    ClaudeAccountEntry entry;
    entry.key = key;
    entry.email = account.email;
    entry.org_name = account.org_name;
    entry.plan = account.plan;
    entry.rate_limit_tier = account.rate_limit_tier;
    entry.added_at = account.added_at;
    // The local id becomes part of a path, so an invalid one ends the description before any
    // folder is looked at, and needs_sign_in keeps its initial value.
    if (!cca::is_valid_claude_local_id(account.local_id)) return entry;
    const fs::path config = cca::claude_account_config_dir(data_dir, account.local_id);
    if (cca::claude_credentials_present(config) || cca::claude_credentials_present(cca::prev_sibling_path(config))) {
        entry.needs_sign_in = false;
        return entry;
    }
    // Claude Code's default configuration is the one in the home, whatever folder the settings
    // point Claude Code's files at.
    const fs::path home = config::resolve_home_dir();
    const auto identity =
        cca::read_claude_oauth_account(cca::ClaudeConfigLocation{home / ".claude", home / ".claude.json", true});
    entry.needs_sign_in = !(identity && identity->key == key);
    return entry;
}

// Prefers the email, then the organisation name, then a label made from the key: "a1b2c3d4"
// without either becomes "Claude (a1b2c3)".
std::string claude_account_display_name(const ClaudeAccountEntry& entry) {
    if (entry.email) return *entry.email;
    if (entry.org_name) return *entry.org_name;
    return "Claude (" + first_chars(entry.key, 6) + ")";
}

namespace {

// The blocking half of the listing: each account described from its folders, the sign-in
// expiries attached, the whole sorted by display name.
std::vector<ClaudeAccountEntry> describe_claude_accounts_sorted(const StoreFile& store, const fs::path& data_dir) {
    // When this override is set the job throws, and list_claude_account_entries turns that into an
    // empty list.
    if (auto failure = detail::claude_listing_failure.get()) throw std::runtime_error(*failure);
    // Read once for the whole listing instead of once per account.
    const auto expiry = read_claude_account_snapshot(data_dir).login_expiry;
    std::vector<std::pair<std::string, ClaudeAccountEntry>> named;
    named.reserve(store.accounts.size());
    for (const auto& [key, account] : store.accounts) {
        ClaudeAccountEntry entry = describe_claude_account(key, account, data_dir);
        // An expiry is attached only to accounts that are still signed in, so a leftover record
        // does not put a date on one that needs a new sign-in.
        if (!entry.needs_sign_in)
            if (auto it = expiry.find(key); it != expiry.end()) entry.login_expires_at = it->second;
        // std::move is only a cast here; the entry is moved inside emplace_back, after the display
        // name has been computed from it.
        named.emplace_back(core::text::to_lower(claude_account_display_name(entry)), std::move(entry));
    }
    // Names are compared in lower case, so "Bob" and "bob" are equal, and the stable sort then
    // keeps them in the order the store gave them.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ClaudeAccountEntry> out;
    out.reserve(named.size());
    for (auto& [name, entry] : named) out.push_back(std::move(entry));
    return out;
}

} // namespace

std::vector<ClaudeAccountEntry> list_claude_account_entries(app::Application& app, ClaudeAccountState& state) {
    StoreFile store;
    fs::path data_dir;
    {
        // The mutex covers only the reload and the copies. The job works on those copies, so its
        // folder reads do not hold up other users of the state.
        std::lock_guard lock(state.store_mutex);
        state.store = cca::load_claude_accounts(state.data_dir);
        store = state.store;
        data_dir = state.data_dir;
    }
    // The page still gets an answer when the job does not: the accounts are simply not listed.
    try {
        return app::run_blocking(app, [&] { return describe_claude_accounts_sorted(store, data_dir); });
    } catch (...) {
        return {};
    }
}

// Fits a Claude entry into the account record shared with other sign-in providers, which is why
// the web domain goes into a field named for GitHub.
Json managed_account_from_claude_entry(const ClaudeAccountEntry& entry) {
    clients::shared::signin::ManagedAuthAccount a;
    a.id = entry.key;
    a.provider = kClaudeProviderId;
    a.login = claude_account_display_name(entry);
    a.authenticated_at = entry.added_at;
    a.github_domain = kClaudeWebDomain;
    a.requires_reauth = entry.needs_sign_in;
    a.login_expires_at = entry.login_expires_at;
    a.plan = entry.plan;
    a.rate_limit_tier = entry.rate_limit_tier;
    return clients::shared::signin::managed_account_json(a);
}

Json claude_managed_accounts(app::Application& app, ClaudeAccountState& state) {
    Json list = Json::array();
    for (const auto& entry : list_claude_account_entries(app, state))
        list.push_back(managed_account_from_claude_entry(entry));
    return list;
}

Json claude_managed_status(app::Application& app, ClaudeAccountState& state) {
    Json accounts = claude_managed_accounts(app, state);
    // Taken before the list is moved into the call below; arguments have no fixed evaluation
    // order, so asking there could see an emptied list.
    const bool any = !accounts.empty();
    // The saved Claude accounts have no default among them.
    return clients::shared::signin::managed_status_json(kClaudeProviderId, any, std::nullopt, std::nullopt,
                                                        std::move(accounts));
}

namespace {

// The accounts a change took out of the store, once the store without them is saved.
// `after_save` runs once the store is written, still under both locks, so that the snapshot
// state's record of the accounts changes with the store and not after another writer's turn.
std::expected<StoreFile, std::string> take_claude_accounts(ClaudeAccountState& state,
                                                           const std::function<Result<bool>(StoreFile&)>& change,
                                                           const std::function<void()>& after_save) {
    // The state mutex is taken before the store lock. Other code that needs both has to keep this
    // order, or two threads could each wait for the other.
    std::lock_guard state_lock(state.store_mutex);
    std::lock_guard store_lock(claude_account_store_lock());
    // The file is read again under the locks, so the change applies to what is stored now and not
    // to an older copy in memory.
    auto loaded = load_claude_accounts_for_change(state.data_dir);
    if (!loaded) return std::unexpected(loaded.error().display());
    // Kept for two uses: to undo a refused change, and to work out at the end which accounts are
    // gone.
    const StoreFile before = *loaded;
    state.store = *loaded;
    auto changed = change(state.store);
    // A refused change puts the loaded accounts back and returns before the save, so the file is
    // not written.
    if (!changed) {
        state.store = before;
        return std::unexpected(changed.error().display());
    }
    if (auto saved = save_claude_accounts_changed(state.data_dir, state.store); !saved)
        return std::unexpected(saved.error().display());
    after_save();
    StoreFile removed;
    // The result is what was there before minus what is left: with A and B before and only A
    // after, it holds B with its full data, whose local id is needed to find the folders.
    for (const auto& [key, account] : before.accounts)
        if (!state.store.accounts.contains(key)) removed.accounts.emplace(key, account);
    return removed;
}

// Runs after take_claude_accounts has saved the store and released its locks. Deleting folders
// earlier could leave a stored account without its sign-in if the save failed.
std::optional<std::string> finish_claude_removal(ClaudeAccountState& state, const app::AppState& app_state,
                                                 const StoreFile& removed) {
    for (const auto& [key, account] : removed.accounts)
        cca::remove_claude_account_dirs_for_id(state.data_dir, account.local_id);
    return clients::claude::sync_claude_official_account(app_state);
}

} // namespace

// Empties the whole store and then the recorded expiries. An error from the store step returns
// before any folder is deleted; otherwise the answer is that of the official account sync.
std::optional<std::string> sign_out_claude_accounts(ClaudeAccountState& state, const app::AppState& app_state) {
    auto removed = take_claude_accounts(
        state,
        [&](StoreFile& store) -> Result<bool> {
            store.accounts.clear();
            return true;
        },
        [&] { (void)clear_claude_login_expiries(state.data_dir); });
    if (!removed) return removed.error();
    return finish_claude_removal(state, app_state, *removed);
}

std::optional<std::string> remove_claude_account(ClaudeAccountState& state, const app::AppState& app_state,
                                                 const std::string& key) {
    auto removed = take_claude_accounts(
        state,
        [&](StoreFile& store) -> Result<bool> {
            // Erasing an unknown key counts as a failure, not as a removal already done, so the
            // store is not saved and no expiry or folder is touched.
            if (store.accounts.erase(key) == 0)
                return AppError::localized("claude.account.not_found", "这个账号不在这台电脑上",
                                           "This account isn't on this computer.");
            return true;
        },
        [&] { (void)remove_claude_login_expiry(state.data_dir, key); });
    if (!removed) return removed.error();
    return finish_claude_removal(state, app_state, *removed);
}

namespace detail {
core::OverrideCell<std::string> claude_listing_failure;
} // namespace detail

} // namespace quvix::clients::claude::signin
