#pragma once
// The account's console keys: listing (every page, each key once, with its group and the
// clients it can serve), revealing one key's full secret and deleting one key; and the rules
// every reader of key replies shares.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "services/quvix_console/console_reply.h"
#include "services/quvix_console/groups.h"
#include "services/quvix_console/session_store.h"

namespace quvix::services::quvix_console {

struct QuvixAccountKey {
    std::string id;
    std::string name;
    std::string masked_key;
    std::string status;
    std::optional<std::string> category;
    std::optional<std::int64_t> group_id;
    std::optional<QuvixGroup> group;
    std::optional<double> quota, quota_used, current_concurrency, rate_limit_5h, rate_limit_1d, rate_limit_7d, usage_5h,
        usage_1d, usage_7d;
    std::vector<std::string> ip_whitelist, ip_blacklist;
    std::optional<std::string> expires_at, last_used_at, last_used_ip, created_at;
    std::vector<std::string> compatible_apps;
    bool deployable = false;
    bool batch_image_capable = false;
};

Json serialize_quvix_account_key(const QuvixAccountKey& key);
std::optional<QuvixAccountKey> parse_console_key_entry(const Json& record);
QuvixAccountKey attach_group_to_account_key(QuvixAccountKey key, const std::vector<QuvixGroup>& groups);

// ---- reading key replies ------------------------------------------------------------------

std::optional<std::string> console_id_text(const Json& value);
std::vector<Json> find_console_key_record(const Json& reply);
const Json* console_response_items(const Json& reply, std::string_view id);
std::optional<QuvixAccountKey> find_console_key_entry_by_id(const Json& reply, std::string_view id);
std::string console_key_status_text(const Json& record);
bool is_console_key_enabled(const Json& record);
bool group_allows_batch_image_generation(const Json& record);
std::optional<std::int64_t> extract_console_key_group_id(const Json& record);
std::optional<std::string> console_key_group_name(const Json& record);
std::optional<std::string> extract_created_console_key_id(const Json& reply);
std::optional<std::int64_t> json_value_as_i64(const Json& value);
std::optional<std::string> extract_console_key_value(const Json& value);
std::string normalize_console_api_key(std::string_view text);
std::string mask_console_api_key(std::string_view normalized);
// The trimmed id, or "访问凭证编号无效".
Result<std::string> validate_console_key_id(std::string_view text);

// The pages of one listing gathered: each id once (the first time it is seen), in order.
class ConsoleKeyListing {
  public:
    // Adds the page's key records; the number of records the page held, repeats included.
    std::size_t add_page(Json reply);
    std::vector<Json> take() && { return std::move(m_records); }

  private:
    std::vector<Json> m_records;
    std::unordered_set<std::string> m_ids;
};

// The pages of one listing read from their text straight into the keys of the answer: the
// same keys, each id once, as ConsoleKeyListing and quvix_account_keys_answer give, without
// a tree of values for the pages or for the answer.
class ConsoleKeyPageKeys {
  public:
    // Direct: read by the page reader when the page has the console's usual shape, else (and
    // always with Generic) parsed and searched the generic way.
    enum class PageReading : std::uint8_t { Direct, Generic };
    // Adds the page's keys; the number of key records it held, repeats included; or the
    // reading error of a text that is not JSON (nothing is added then).
    std::expected<std::size_t, JsonError> add_page_text(std::string_view text,
                                                        PageReading reading = PageReading::Direct);
    // The page read as add_page_text reads it and, in the same pass, judged as
    // judge_console_reply_text judges a reply's text: whether it is one JSON value and whether
    // its envelope says it failed. A page that is not JSON or that failed adds nothing;
    // `records` is the number of key records of a page that is added.
    ConsoleReplyTextVerdict add_judged_page_text(std::string_view text, std::size_t& records);
    // quvix_account_keys_answer's answer written as JSON text.
    std::string answer_text(const std::vector<QuvixGroup>& groups) &&;
    std::size_t pages_read_directly() const { return m_pages_read_directly; }

  private:
    // A key of the listing whose answer object is written as it is read, all but the parts
    // that depend on the groups of the answer: m_text holds its members from `id` up to
    // `"group":` in [start, head_end), and from `quota` up to `"compatibleApps":` in
    // [head_end, tail_end); its name and its id are pieces of m_names.
    struct ListedKey {
        std::size_t start = 0, head_end = 0, tail_end = 0;
        std::size_t name_at = 0, name_size = 0, id_at = 0, id_size = 0;
        std::optional<std::int64_t> group_id;
        std::optional<std::size_t> own_group; // in m_own_groups: the group its record held
        bool enabled = false;
        bool batch_image_capable = false;
    };

    // Where the listing stands, to take a page back to.
    struct Mark {
        std::size_t keys = 0, text = 0, names = 0, own_groups = 0, pages_read_directly = 0;
    };
    Mark mark() const;
    void roll_back(const Mark& to);
    // add_page_text's reading; `failed`: whether the envelope of a page that is JSON fails it.
    std::expected<std::size_t, JsonError> read_page(std::string_view text, PageReading reading, bool& failed);
    // Adds the key unless its id is listed already.
    void add_key(QuvixAccountKey& key);
    std::string_view id_of(std::size_t key) const;
    // Whether a listed key has the id; when none has, where its position goes in m_id_slots.
    bool id_listed(std::string_view id, std::size_t& slot) const;
    void index_ids();

    std::vector<ListedKey> m_keys;
    std::string m_text, m_names;
    std::vector<QuvixGroup> m_own_groups;
    // The listed keys by id: an open-addressed table of their positions plus one (0: free),
    // its size a power of two at least twice the number of keys.
    std::vector<std::uint32_t> m_id_slots;
    QuvixAccountKey m_scratch; // each record of a page read straight from its text is read into it
    std::size_t m_pages_read_directly = 0;
};

// list_quvix_account_keys' answer: the records as masked keys with their groups, by name.
Json quvix_account_keys_answer(const std::vector<Json>& records, const std::vector<QuvixGroup>& groups);

// ---- operations -------------------------------------------------------------------------

// Every key record of the account (up to 20 pages of 100), each id once, in listing order.
Result<std::vector<Json>> list_quvix_console_keys(const StoredQuvixSession& session);
Result<std::string> reveal_quvix_console_key_value(const StoredQuvixSession& session, std::string_view id);

// The commands' bodies, with the stored session.
// list_quvix_account_keys' answer as JSON text, as the command answers it.
Result<std::string> list_quvix_account_keys_text();
Result<std::string> reveal_quvix_console_key(std::string_view key_id);
Result<void> delete_quvix_console_key(std::string_view key_id);

} // namespace quvix::services::quvix_console
