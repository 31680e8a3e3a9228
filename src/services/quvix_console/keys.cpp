// The account's keys as the console's API serves them: the listing page by page, a key's full
// secret revealed, a key deleted, and the commands' bodies with the stored session.
#include "services/quvix_console/keys.h"
#include "services/quvix_console/keys_internal.h"

#include <fmt/format.h>

#include "services/quvix_console/console_client.h"

namespace quvix::services::quvix_console {

using namespace keys_detail;

namespace {

constexpr int kKeyPageSize = 100;
constexpr int kKeyPagesAtMost = 20;

} // namespace

Result<std::vector<Json>> list_quvix_console_keys(const StoredQuvixSession& session) {
    ConsoleKeyListing listing;
    for (int page = 1; page <= kKeyPagesAtMost; ++page) {
        Json reply =
            TRY(send_quvix_console_request(session, fmt::format("/api/token/?p={}&size={}", page, kKeyPageSize)));
        if (listing.add_page(std::move(reply)) < static_cast<std::size_t>(kKeyPageSize)) break;
    }
    return std::move(listing).take();
}

Result<std::string> reveal_quvix_console_key_value(const StoredQuvixSession& session, std::string_view id) {
    const Json reply =
        TRY(send_quvix_console_write(session, "POST", fmt::format("/api/token/{}/key", id), std::nullopt));
    std::optional<std::string> key;
    for (const auto& record : find_console_key_record(reply))
        if (console_id_text(record["id"]) == id) {
            key = extract_console_key_value(record);
            break;
        }
    if (!key) key = extract_console_key_value(reply_body(reply));
    if (!key) return std::unexpected(AppError::message("Quvix 未返回完整 Key，请刷新后重试"));
    return normalize_console_api_key(*key);
}

Result<std::string> list_quvix_account_keys_text() {
    const auto session = TRY(load_required_quvix_session());
    // The pages as list_quvix_console_keys reads them, each read from its text into the answer.
    // The page reader judges each reply in the pass that reads it, so a page is walked once.
    ConsoleKeyPageKeys listing;
    for (int page = 1; page <= kKeyPagesAtMost; ++page) {
        std::size_t records = 0;
        const ConsoleReplyJudge read_page = [&](std::string_view text) {
            return listing.add_judged_page_text(text, records);
        };
        TRY_VOID(send_quvix_console_request_judged(session, fmt::format("/api/token/?p={}&size={}", page, kKeyPageSize),
                                                   read_page));
        if (records < static_cast<std::size_t>(kKeyPageSize)) break;
    }
    auto groups = fetch_quvix_groups_with_pricing(session);
    return std::move(listing).answer_text(groups ? *groups : std::vector<QuvixGroup>());
}

Result<std::string> reveal_quvix_console_key(std::string_view key_id) {
    const std::string id = TRY(validate_console_key_id(key_id));
    const auto session = TRY(load_required_quvix_session());
    return reveal_quvix_console_key_value(session, id);
}

Result<void> delete_quvix_console_key(std::string_view key_id) {
    const std::string id = TRY(validate_console_key_id(key_id));
    const auto session = TRY(load_required_quvix_session());
    auto deleted = send_quvix_console_write(session, "DELETE", fmt::format("/api/token/{}", id), std::nullopt);
    if (!deleted) return std::unexpected(deleted.error());
    return {};
}

} // namespace quvix::services::quvix_console
