#include "clients/claude/accounts/account_labels.h"

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"

namespace quvix::clients::claude::accounts {
namespace {

// Far above any store of saved accounts; a larger file is not one.
constexpr std::uint64_t kAccountLabelStoreLimit = 4 * 1024 * 1024;

std::optional<std::string> present_label_text(const Json& account, const char* key) {
    auto it = account.find(key);
    if (it == account.end() || !it->is_string()) return std::nullopt;
    std::string value = it->get<std::string>();
    if (core::text::trim_white_space(value).empty()) return std::nullopt;
    return value;
}

// The first `count` characters (code points) of a UTF-8 text.
std::string first_code_points(const std::string& text, std::size_t count) {
    std::size_t end = 0, seen = 0;
    while (end < text.size()) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count) break;
        ++end;
    }
    return text.substr(0, end);
}

} // namespace

std::string claude_account_label(const std::string& id, const Json& account) {
    if (account.is_object()) {
        if (auto email = present_label_text(account, "email")) return *email;
        if (auto org = present_label_text(account, "orgName")) return *org;
    }
    return "Claude (" + first_code_points(id, 6) + ")";
}

std::map<std::string, std::string> load_claude_account_labels(const std::filesystem::path& data_dir) {
    std::map<std::string, std::string> labels;
    // Logged as the tray's, which reads the labels.
    auto log = core::log::log_target("quvix_lib::tray");
    auto content = platform::read_regular_file(data_dir / "claude_accounts.json", kAccountLabelStoreLimit);
    if (!content) {
        if (content.error().kind != platform::FileReadError::Kind::missing)
            log->warn("[ClaudeAccount] 账号文件读取失败，按空表处理: {}", content.error().io.text());
        return labels;
    }
    Json store = Json::parse(*content, nullptr, false);
    const Json* accounts = nullptr;
    if (!store.is_discarded() && store.is_object()) {
        auto it = store.find("accounts");
        if (it == store.end()) return labels; // `{}`: a store without accounts
        if (it->is_object()) accounts = &*it;
    }
    if (!accounts) {
        log->warn("[ClaudeAccount] 账号文件解析失败，按空表处理: {}", "not an account store");
        return labels;
    }
    for (const auto& [id, account] : accounts->items()) labels[id] = claude_account_label(id, account);
    return labels;
}

} // namespace quvix::clients::claude::accounts
