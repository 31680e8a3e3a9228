/*
 * Reads the accounts kept in `copilot_auth.json`, puts them in display order, and reports the
 * CLI's own account together with the stored one it matches. Reading happens in two stages:
 * entries are checked and collected with their sign-in times, then sorted and stripped of those
 * times. Both overloads at the end look up the CLI account first and fetch the stored list only if
 * there is one; they differ just in where that list comes from.
 */
#include "clients/copilot/copilot_account_store.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "clients/copilot/copilot_files.h"

namespace quvix::clients::copilot {

namespace {

constexpr std::string_view kCasPublicGithubDomain = "github.com";

struct CasAccount {
    StoredGithubAccount account;
    // Stays 0 when the store gives no integer time, which sorts the account after those with a
    // positive time.
    std::int64_t authenticated_at = 0;
};

} // namespace

// `out` is filled only after the last entry has passed its checks, so each early return yields an
// empty list, not a partial one.
std::vector<StoredGithubAccount> read_stored_github_accounts(const std::filesystem::path& data_dir) {
    std::vector<StoredGithubAccount> out;
    auto store = read_copilot_json_object(data_dir / "copilot_auth.json");
    if (!store || !*store) return out;
    const Json& root = **store;
    auto version = root.find("version");
    // Versions 0 and 1 hold one token whose account is only known after asking GitHub.
    if (version == root.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() < 2) return out;
    auto accounts = root.find("accounts");
    if (accounts == root.end() || !accounts->is_object()) return out;
    std::vector<CasAccount> found;
    for (auto it = accounts->begin(); it != accounts->end(); ++it) {
        const Json& data = it.value();
        if (!data.is_object()) return out; // a damaged store reads as no accounts
        auto user = data.find("user");
        if (user == data.end() || !user->is_object()) return out;
        auto login = user->find("login");
        auto id = user->find("id");
        if (login == user->end() || !login->is_string() || id == user->end() || !id->is_number_unsigned()) return out;
        std::string domain(kCasPublicGithubDomain);
        if (auto d = data.find("github_domain"); d != data.end()) {
            if (!d->is_string()) return out;
            domain = d->get<std::string>();
        }
        std::int64_t at = 0;
        if (auto t = data.find("authenticated_at"); t != data.end() && t->is_number_integer())
            at = t->get<std::int64_t>();
        // The id is recomputed from the stored data, as the account list does.
        std::string account_id = std::to_string(id->get<std::uint64_t>());
        // This has to give the same text as `default_account_id`, or the default would not be
        // recognised below. User 42 on the public domain becomes "42", on corp.example
        // "corp.example:42".
        if (domain != kCasPublicGithubDomain) account_id = domain + ":" + account_id;
        found.push_back({{account_id, login->get<std::string>(), domain}, at});
    }
    std::optional<std::string> default_id;
    if (auto d = root.find("default_account_id"); d != root.end() && d->is_string()) default_id = d->get<std::string>();
    // With times 0, 50 and 90 and the 50 one as default, the order is 50, 90, 0. Entries equal in
    // time and login keep their order from the store.
    std::stable_sort(found.begin(), found.end(), [&](const CasAccount& a, const CasAccount& b) {
        const bool a_default = default_id && a.account.id == *default_id;
        const bool b_default = default_id && b.account.id == *default_id;
        if (a_default != b_default) return a_default;
        if (a.authenticated_at != b.authenticated_at) return a.authenticated_at > b.authenticated_at;
        return a.account.login < b.account.login;
    });
    for (auto& a : found) out.push_back(std::move(a.account));
    return out;
}

// A store that cannot be used gives an empty list here, so the CLI account is still reported, with
// a null `accountId`.
Json copilot_cli_signed_in_account_json(const std::filesystem::path& data_dir) {
    auto cli = read_copilot_cli_account();
    if (!cli) return Json(nullptr);
    return copilot_cli_account_to_json(
        match_copilot_cli_account(cli->first, cli->second, read_stored_github_accounts(data_dir)));
}

Json copilot_cli_signed_in_account_json(const std::function<std::vector<StoredGithubAccount>()>& list_accounts) {
    auto cli = read_copilot_cli_account();
    if (!cli) return Json(nullptr);
    return copilot_cli_account_to_json(match_copilot_cli_account(cli->first, cli->second, list_accounts()));
}

} // namespace quvix::clients::copilot
