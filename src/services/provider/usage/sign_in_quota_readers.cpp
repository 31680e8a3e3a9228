#include "services/provider/usage/sign_in_quota_readers.h"

#include <map>
#include <mutex>

#include "services/provider/usage/agy_probe.h"
#include "services/provider/usage/gemini_quota.h"
#include "services/provider/usage/grok_credits.h"
#include "services/provider/usage/quota_sources.h"
#include "services/provider/usage/subscription_quota.h"

namespace quvix::services::provider::usage {

namespace {

struct SignInQuotaReaderTable {
    std::mutex mutex;
    std::map<std::string, SignInQuotaRead, std::less<>> readers;
};

// The readers of the tools whose own credential files this build reads, under the names the
// modules of their clients give.
void register_tool_sign_in_quota_readers(std::map<std::string, SignInQuotaRead, std::less<>>& readers) {
    readers.emplace("agy-cli", [] {
        // The Antigravity account manager's answer once it is up; the client's report before.
        if (const auto services = account_quota_services(); services.agy_sign_in_quota)
            return services.agy_sign_in_quota();
        return query_agy_quota_via_cli();
    });
    readers.emplace("claude-code", [] { return query_claude_code_quota(); });
    readers.emplace("codex-cli", [] { return query_codex_cli_quota(); });
    readers.emplace("gemini-cli", [] { return query_gemini_subscription_quota(); });
    readers.emplace("grok-build", [] { return query_grok_build_subscription_quota(); });
}

SignInQuotaReaderTable& sign_in_quota_reader_table() {
    static SignInQuotaReaderTable table;
    static std::once_flag filled;
    std::call_once(filled, [] { register_tool_sign_in_quota_readers(table.readers); });
    return table;
}

} // namespace

void register_sign_in_quota_reader(std::string reader, SignInQuotaRead read) {
    auto& table = sign_in_quota_reader_table();
    std::lock_guard lock(table.mutex);
    table.readers.insert_or_assign(std::move(reader), std::move(read));
}

std::optional<SignInQuotaRead> find_sign_in_quota_reader(std::string_view reader) {
    auto& table = sign_in_quota_reader_table();
    std::lock_guard lock(table.mutex);
    auto it = table.readers.find(reader);
    if (it == table.readers.end()) return std::nullopt;
    return it->second;
}

ScopedSignInQuotaReader::ScopedSignInQuotaReader(std::string reader, SignInQuotaRead read)
    : m_reader(std::move(reader)), m_previous(find_sign_in_quota_reader(m_reader)) {
    register_sign_in_quota_reader(m_reader, std::move(read));
}

ScopedSignInQuotaReader::~ScopedSignInQuotaReader() {
    auto& table = sign_in_quota_reader_table();
    std::lock_guard lock(table.mutex);
    if (m_previous)
        table.readers.insert_or_assign(m_reader, std::move(*m_previous));
    else
        table.readers.erase(m_reader);
}

} // namespace quvix::services::provider::usage
