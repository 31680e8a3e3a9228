#pragma once
// One line of a Pi or Oh My Pi session file turned into a usage entry, and the two ids the
// importer checks against the dedup ledger: the request id (from the entry's own `id` when
// it has one) and the semantic id (from what the line says, whatever its layout). Everything
// here is pure: the same line always gives the same entry.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "database/request_cost.h"

namespace quvix::clients::shared::pi_family {

// Session lines are read with sorted members: the canonical hash walks members in ascending
// byte order of their names.
using PiJson = nlohmann::json;

// What the line parser takes of the importer's configuration.
struct PiEntryConfig {
    std::string_view provider_id;
    std::string_view id_prefix;
    std::string_view hash_domain;
    std::string_view display_name;
    bool count_model_usage = false;
};

// The five costs a client logged itself: input, output, cache read, cache write, total.
struct PiLoggedCosts {
    database::CostDecimal input, output, cache_read, cache_write, total;
    bool operator==(const PiLoggedCosts&) const = default;
};

struct PiUsageEntry {
    std::string request_id;
    std::string semantic_id;
    std::string provider_id;
    std::string model;
    std::string request_model;
    std::string session_id;
    std::optional<std::string> error_text;
    PiLoggedCosts logged;
    std::int64_t latency_ms = 0;
    int status_code = 200;
    std::int64_t created_at = 0; // Unix seconds
    std::uint32_t input = 0, output = 0, cache_read = 0, cache_write = 0;
    bool has_entry_id = false;
};

struct PiEntryIds {
    std::string request_id;
    std::string semantic_id;
    bool has_entry_id = false;
};

// SHA-256 over fed bytes.
class PiHasher {
  public:
    PiHasher();
    ~PiHasher();
    PiHasher(const PiHasher&) = delete;
    PiHasher& operator=(const PiHasher&) = delete;
    void update(std::string_view bytes);
    std::array<unsigned char, 32> finish();

  private:
    void* m_ctx;
};

// The length as an 8-byte big-endian number, then the bytes.
void hash_length_prefixed(PiHasher& hasher, std::string_view bytes);
// A canonical serialisation: the same value hashes the same whatever its white space or
// member order.
void hash_json_value(PiHasher& hasher, const PiJson& value);
std::string pi_hex_digest(const std::array<unsigned char, 32>& digest);

// Unix milliseconds of a time value: an RFC 3339 text, or an integer taken as milliseconds
// above 100,000,000,000 in magnitude and as seconds otherwise; only the years 0 to 9999.
std::optional<std::int64_t> pi_time_ms(const PiJson& value);

std::uint32_t read_token_count(const PiJson& object, std::string_view key);
database::CostDecimal read_decimal_field(const PiJson& object, std::string_view key);
std::optional<std::string> trimmed_text_field(const PiJson& object, std::string_view key);
// The trimmed text, else the default; cut to 512 bytes at a character boundary.
std::string text_field_or_default(const PiJson& object, std::string_view key, std::string_view fallback);
// The bytes of `text` up to `limit`, moved back to the start of a UTF-8 character.
std::string cut_utf8_bytes(std::string_view text, std::size_t limit);

// The logged costs with the total made effective (the sum of the parts when the logged total
// is 0); none when that total is 0.
std::optional<PiLoggedCosts> effective_logged_cost(const PiLoggedCosts& logged);

PiEntryIds build_pi_entry_ids(std::string_view id_prefix, std::string_view hash_domain, const PiJson& line,
                              std::string_view kind, const PiJson& usage, const PiJson* message);

// The entry of one line, or none when the line carries no usage.
std::optional<PiUsageEntry> parse_pi_usage_entry(const PiEntryConfig& config, const PiJson& line,
                                                 std::string_view session_id,
                                                 std::optional<std::int64_t> session_start_secs,
                                                 std::int64_t file_modified_secs);

} // namespace quvix::clients::shared::pi_family
