/*
 * Turns one parsed session line into a usage entry with token counts, costs, models, timing,
 * failure state and two ids. parse_pi_usage_entry drives it: pe_usage_source decides whether the
 * line counts and where its parts lie, the field readers turn loose JSON into bounded values, and
 * a line with no usage and no failure drops out before its ids are hashed. The ids are SHA-256
 * digests over labelled, length-prefixed pieces, so a changed label, field order or number text
 * gives the same line different ids.
 */
#include "clients/shared/pi_session_entry.h"

#include <cmath>
#include <limits>

#include <openssl/evp.h>

#include "core/codec/json_float.h"
#include "core/text/unicode.h"
#include "database/session_ledger.h"

namespace quvix::clients::shared::pi_family {

namespace {

using database::CostDecimal;

// The lower bound is inclusive and the upper one exclusive: 253,402,300,799,999, the last
// millisecond of year 9999, passes and the next one does not.
constexpr std::int64_t kMinTimeMs = -62'167'219'200'000;
constexpr std::int64_t kEndTimeMs = 253'402'300'800'000;
// kNameLimit counts bytes, while kErrorChars counts UTF-8 characters, so an error text can take up
// to 16,384 bytes.
constexpr std::size_t kNameLimit = 512;
constexpr std::size_t kErrorChars = 4096;

// The pointer leads into `object` and is valid only while that lives unchanged. A member holding
// JSON null still gives a pointer, so a null timestamp is hashed while a missing one is not.
const PiJson* pe_member(const PiJson& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* pe_text(const PiJson& object, std::string_view key) {
    const PiJson* v = pe_member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

bool pe_is(const PiJson& object, std::string_view key, std::string_view expected) {
    const std::string* t = pe_text(object, key);
    return t && *t == expected;
}

std::string pe_be64(std::uint64_t n) {
    std::string out(8, '\0');
    // Fills from the last byte backwards, whatever the machine's byte order: 258 gives six zero
    // bytes, then 1 and 2.
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xff);
        n >>= 8;
    }
    return out;
}

std::string pe_number_text(const PiJson& value) {
    // Unsigned has to be asked first, because is_number_integer is true for unsigned values too,
    // and one above the signed range would then come out negative.
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return core::codec::detail::format_float_json(value.get<double>());
}

// A decimal in plain notation, else in scientific notation ("1.5e-3"), written out plainly. The
// text is taken as the session file has it: surrounding blanks make it unreadable.
std::optional<CostDecimal> pe_parse_decimal(std::string_view text) {
    if (text.empty() || core::text::trim_white_space(text).size() != text.size()) return std::nullopt;
    if (auto plain = CostDecimal::parse(text)) return plain;
    const auto e = text.find_first_of("eE");
    if (e == std::string_view::npos || e == 0) return std::nullopt;
    std::string_view mantissa = text.substr(0, e);
    std::string_view exp_text = text.substr(e + 1);
    if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
    bool exp_negative = false;
    if (!exp_text.empty() && exp_text[0] == '-') {
        exp_negative = true;
        exp_text.remove_prefix(1);
    }
    // At most four digits keep the exponent within 9999, so the int below cannot overflow.
    if (exp_text.empty() || exp_text.size() > 4) return std::nullopt;
    int exponent = 0;
    for (char c : exp_text) {
        if (c < '0' || c > '9') return std::nullopt;
        exponent = exponent * 10 + (c - '0');
    }
    if (exp_negative) exponent = -exponent;
    std::string sign;
    if (!mantissa.empty() && (mantissa[0] == '-' || mantissa[0] == '+')) {
        if (mantissa[0] == '-') sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    // The number of digits before the decimal point; -1 until a point is met, which is how a
    // second point is noticed.
    int point = -1;
    for (char c : mantissa) {
        if (c == '.') {
            if (point >= 0) return std::nullopt;
            point = static_cast<int>(digits.size());
        } else if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty()) return std::nullopt;
    if (point < 0) point = static_cast<int>(digits.size());
    // Where the point lands within `digits` once the exponent is applied. "1.5e-3" has digits "15"
    // and point 1, so shifted is -2 and the text becomes "0.0015"; "1.5e3" gives 4 and "1500";
    // "1.234e1" gives 2 and "12.34".
    const long shifted = static_cast<long>(point) + exponent;
    if (shifted > 64) return std::nullopt; // beyond any amount the decimal type holds
    std::string plain;
    if (shifted <= 0) {
        // An amount this small counts as zero, not as unreadable; the limit also bounds the run of
        // zeros written below.
        if (-shifted > 64) return CostDecimal{};
        plain = "0." + std::string(static_cast<std::size_t>(-shifted), '0') + digits;
    } else if (static_cast<std::size_t>(shifted) >= digits.size()) {
        plain = digits + std::string(static_cast<std::size_t>(shifted) - digits.size(), '0');
    } else {
        plain = digits.substr(0, static_cast<std::size_t>(shifted)) + "." +
                digits.substr(static_cast<std::size_t>(shifted));
    }
    return CostDecimal::parse(sign + plain);
}

bool pe_negative(const CostDecimal& d) { return d.to_string().starts_with('-'); }

std::string pe_first_chars(std::string_view text, std::size_t chars) {
    std::size_t count = 0, i = 0;
    for (; i < text.size(); ++i) {
        // Continuation bytes are passed over without counting, so the loop can only break at the
        // start of a character. One character of "éa" therefore keeps both bytes of "é".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == chars) break;
        ++count;
    }
    return std::string(text.substr(0, i));
}

} // namespace

PiHasher::PiHasher() : m_ctx(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), EVP_sha256(), nullptr);
}

PiHasher::~PiHasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }

void PiHasher::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), bytes.data(), bytes.size());
}

// Ends the digest. The context takes no further update afterwards, so each id needs a hasher of
// its own.
std::array<unsigned char, 32> PiHasher::finish() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), digest.data(), &length);
    return digest;
}

// The length keeps neighbouring pieces apart: "ab" then "c" would otherwise feed the same bytes as
// "a" then "bc".
void hash_length_prefixed(PiHasher& hasher, std::string_view bytes) {
    hasher.update(pe_be64(bytes.size()));
    hasher.update(bytes);
}

// Writes a type label before the value, so the number 1 and the text "1" differ. Containers
// recurse, one call level for each level of nesting.
void hash_json_value(PiHasher& hasher, const PiJson& value) {
    switch (value.type()) {
    case PiJson::value_t::boolean:
        hash_length_prefixed(hasher, "bool");
        hash_length_prefixed(hasher, value.get<bool>() ? "true" : "false");
        return;
    case PiJson::value_t::number_integer:
    case PiJson::value_t::number_unsigned:
    case PiJson::value_t::number_float:
        // The three number types share one label, so it is pe_number_text alone that tells two
        // numbers apart.
        hash_length_prefixed(hasher, "number");
        hash_length_prefixed(hasher, pe_number_text(value));
        return;
    case PiJson::value_t::string:
        hash_length_prefixed(hasher, "string");
        hash_length_prefixed(hasher, value.get_ref<const std::string&>());
        return;
    case PiJson::value_t::array:
        hash_length_prefixed(hasher, "array");
        // Without the count, [[1],2] and [[1,2]] would feed identical bytes, since nothing marks
        // where an array ends. Elements keep their file order, so reordering them changes the
        // hash.
        hash_length_prefixed(hasher, pe_be64(value.size()));
        for (const auto& element : value) hash_json_value(hasher, element);
        return;
    case PiJson::value_t::object:
        // The object type keeps its members sorted by name, byte by byte.
        hash_length_prefixed(hasher, "object");
        hash_length_prefixed(hasher, pe_be64(value.size()));
        for (const auto& [name, member] : value.items()) {
            hash_length_prefixed(hasher, name);
            hash_json_value(hasher, member);
        }
        return;
    default:
        // Null is a label with no value after it; types not named above share it.
        hash_length_prefixed(hasher, "null");
        return;
    }
}

std::string pi_hex_digest(const std::array<unsigned char, 32>& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
    }
    return out;
}

std::optional<std::int64_t> pi_time_ms(const PiJson& value) {
    std::optional<std::int64_t> ms;
    if (value.is_string()) {
        ms = database::parse_rfc3339_millis(value.get_ref<const std::string&>());
    } else if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // 1,700,000,000 is read as seconds and becomes 1,700,000,000,000, whereas
        // 1,700,000,000,000 is already milliseconds and stays as it is.
        if (v > 100'000'000'000ULL) {
            // The range is checked before the cast: the largest 64-bit value would turn into -1
            // and pass the final check as a moment in 1969.
            if (v < static_cast<std::uint64_t>(kEndTimeMs)) ms = static_cast<std::int64_t>(v);
        } else {
            ms = static_cast<std::int64_t>(v) * 1000;
        }
    } else if (value.is_number_integer()) {
        // Numbers parsed from text arrive here when they have a minus sign. Multiplying is left to
        // the small magnitudes, so values near the signed minimum do not overflow.
        const auto v = value.get<std::int64_t>();
        if (v < -100'000'000'000LL) {
            ms = v;
        } else {
            ms = v * 1000;
        }
    }
    // Floats and other types never set `ms` and end here too, as do texts that are not a time.
    if (!ms || *ms < kMinTimeMs || *ms >= kEndTimeMs) return std::nullopt;
    return ms;
}

// Missing, negative, fractional and text values count as 0, and a count too large is capped:
// 5,000,000,000 becomes 4,294,967,295.
std::uint32_t read_token_count(const PiJson& object, std::string_view key) {
    const PiJson* v = pe_member(object, key);
    if (!v || !v->is_number_unsigned()) return 0; // negatives are number_integer, fractions float
    const auto n = v->get<std::uint64_t>();
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
}

// Never fails: a missing, unreadable or negative amount reads as zero. Numbers and texts both go
// through pe_parse_decimal and so obey the same limits.
CostDecimal read_decimal_field(const PiJson& object, std::string_view key) {
    const PiJson* v = pe_member(object, key);
    if (!v) return {};
    std::optional<CostDecimal> d;
    if (v->is_number()) {
        d = pe_parse_decimal(pe_number_text(*v));
    } else if (v->is_string()) {
        d = pe_parse_decimal(v->get_ref<const std::string&>());
    }
    if (!d || pe_negative(*d)) return {};
    return *d;
}

std::optional<std::string> trimmed_text_field(const PiJson& object, std::string_view key) {
    const std::string* t = pe_text(object, key);
    if (!t) return std::nullopt;
    const auto trimmed = core::text::trim_white_space(*t);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string cut_utf8_bytes(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // text[cut] is the first byte left out. While it is a continuation byte, the cut would split a
    // character, so it moves back to the lead byte: "aé" with a limit of 2 gives "a".
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

std::string text_field_or_default(const PiJson& object, std::string_view key, std::string_view fallback) {
    auto t = trimmed_text_field(object, key);
    return cut_utf8_bytes(t ? std::string_view(*t) : fallback, kNameLimit);
}

std::optional<PiLoggedCosts> effective_logged_cost(const PiLoggedCosts& logged) {
    const CostDecimal zero{};
    PiLoggedCosts out = logged;
    // A total that is not zero is kept even where it disagrees with the parts. With input 0.01,
    // output 0.02 and total 0, the total becomes 0.03.
    if (logged.total == zero) out.total = logged.input + logged.output + logged.cache_read + logged.cache_write;
    if (out.total == zero || pe_negative(out.total)) return std::nullopt;
    return out;
}

PiEntryIds build_pi_entry_ids(std::string_view id_prefix, std::string_view hash_domain, const PiJson& line,
                              std::string_view kind, const PiJson& usage, const PiJson* message) {
    // The semantic hash covers what the line says but not its own `id`, so copies that differ only
    // in that id share it.
    PiHasher semantic;
    hash_length_prefixed(semantic, std::string(hash_domain) + "-semantic-v1");
    hash_length_prefixed(semantic, kind);
    const PiJson* line_ts = pe_member(line, "timestamp");
    if (line_ts) {
        hash_length_prefixed(semantic, "entry_timestamp");
        hash_json_value(semantic, *line_ts);
    }
    // For a model_usage line `message` is the line itself, so its timestamp goes in twice, under
    // both labels.
    if (message) {
        if (const PiJson* ts = pe_member(*message, "timestamp")) {
            hash_length_prefixed(semantic, "message_timestamp");
            hash_json_value(semantic, *ts);
        }
        // Each value follows its name, so a text moved from "provider" to "model" changes the hash
        // and an absent field differs from an empty one. The order of this list is part of the id.
        for (const char* name : {"provider", "model", "responseModel", "responseId", "api", "toolCallId", "toolName",
                                 "stopReason", "errorMessage", "content"}) {
            if (const PiJson* v = pe_member(*message, name)) {
                hash_length_prefixed(semantic, name);
                hash_json_value(semantic, *v);
            }
        }
    } else if (const PiJson* summary = pe_member(line, "summary")) {
        hash_length_prefixed(semantic, "summary");
        hash_json_value(semantic, *summary);
    }
    hash_length_prefixed(semantic, "usage");
    // The usage goes in whole, so members that pe_read_counts never looks at change the semantic
    // id as well.
    hash_json_value(semantic, usage);

    PiEntryIds ids;
    ids.semantic_id = std::string(id_prefix) + "_semantic:" + pi_hex_digest(semantic.finish());
    // The request id rests on the kind, the entry's id and the line's timestamp, not on the
    // content: two lines alike in these share it even when their usage differs. The timestamp is
    // hashed as written, so the same moment as text and as a number gives two ids.
    if (auto own = trimmed_text_field(line, "id")) {
        PiHasher request;
        hash_length_prefixed(request, std::string(hash_domain) + "-request-v3");
        hash_length_prefixed(request, kind);
        hash_length_prefixed(request, *own);
        if (line_ts) hash_json_value(request, *line_ts);
        ids.request_id = std::string(id_prefix) + ":" + pi_hex_digest(request.finish());
        ids.has_entry_id = true;
    } else {
        // With no usable id of its own, the line has one identity under both names, and
        // has_entry_id stays false to tell the caller so.
        ids.request_id = ids.semantic_id;
    }
    return ids;
}

namespace {

// Where a line keeps its usage: the usage object, the message (or line) that carries the
// model and stop reason, and the kind the ids are hashed under.
struct PeUsageSource {
    // The pointers lead into the parsed line, and `kind` may view its type text, so a source must
    // not outlive that line.
    const PiJson* usage = nullptr;
    // Null for compactions and branch summaries, which have no message.
    const PiJson* message = nullptr;
    std::string_view kind;
    // True only where `message` is set; pe_set_models and parse_pi_usage_entry dereference the
    // message on the strength of this.
    bool assistant_like = false;
};

std::optional<PeUsageSource> pe_usage_source(const PiEntryConfig& config, const PiJson& line) {
    if (!line.is_object()) return std::nullopt;
    const std::string* type = pe_text(line, "type");
    if (!type) return std::nullopt;
    PeUsageSource source;
    if (*type == "message") {
        const PiJson* m = pe_member(line, "message");
        if (!m || !m->is_object()) return std::nullopt;
        // Usage has to be present but need not be an object. One of another type reads as zero
        // counts and costs, which leaves the line to the check for empty entries.
        source.usage = pe_member(*m, "usage");
        if (!source.usage) return std::nullopt;
        source.message = m;
        if (pe_is(*m, "role", "assistant")) {
            source.kind = "assistant";
            source.assistant_like = true;
        } else if (pe_is(*m, "role", "toolResult")) {
            // A tool result lends its message's timestamp and content, but since it is not
            // assistant-like, any model or stop reason in it is ignored.
            source.kind = "tool_result";
        } else {
            return std::nullopt;
        }
    } else if (*type == "model_usage") {
        if (!config.count_model_usage) return std::nullopt;
        source.usage = pe_member(line, "usage");
        if (!source.usage) return std::nullopt;
        // This kind has no nested message: provider, model and stop reason are read from the line
        // itself.
        source.message = &line;
        source.kind = "model_usage";
        source.assistant_like = true;
    } else if (*type == "compaction" || *type == "branch_summary") {
        source.usage = pe_member(line, "usage");
        if (!source.usage) return std::nullopt;
        source.kind = *type;
    } else {
        return std::nullopt;
    }
    return source;
}

void pe_read_counts(const PiJson& usage, PiUsageEntry& entry) {
    entry.input = read_token_count(usage, "input");
    entry.output = read_token_count(usage, "output");
    entry.cache_read = read_token_count(usage, "cacheRead");
    entry.cache_write = read_token_count(usage, "cacheWrite");
    if (const PiJson* cost = pe_member(usage, "cost"); cost && cost->is_object()) {
        // The order has to match the declaration of PiLoggedCosts. Where no cost object is given,
        // all five stay zero.
        entry.logged = {read_decimal_field(*cost, "input"), read_decimal_field(*cost, "output"),
                        read_decimal_field(*cost, "cacheRead"), read_decimal_field(*cost, "cacheWrite"),
                        read_decimal_field(*cost, "total")};
    }
}

// The provider and models an assistant reply names; other entries count under the client's
// provider and an unknown model.
void pe_set_models(const PiEntryConfig& config, const PeUsageSource& source, PiUsageEntry& entry) {
    if (source.assistant_like) {
        const PiJson& message = *source.message;
        entry.provider_id = text_field_or_default(message, "provider", config.provider_id);
        entry.request_model = text_field_or_default(message, "model", "unknown");
        // A reply that names "a" as model and "b" as responseModel is entered with request_model
        // "a" and model "b"; without responseModel both are "a".
        auto responded = trimmed_text_field(message, "responseModel");
        entry.model = responded ? cut_utf8_bytes(*responded, kNameLimit) : entry.request_model;
    } else {
        entry.provider_id = std::string(config.provider_id);
        entry.model = "unknown";
        entry.request_model = "unknown";
    }
}

void pe_set_failure(const PiEntryConfig& config, const PiJson& message, bool aborted, PiUsageEntry& entry) {
    entry.status_code = aborted ? 499 : 500;
    auto text = trimmed_text_field(message, "errorMessage");
    // A blank errorMessage counts as missing, so a failed entry still gets a text.
    if (!text) text = std::string(config.display_name) + (aborted ? " request aborted" : " request failed");
    entry.error_text = pe_first_chars(*text, kErrorChars);
}

// The reply's own duration when plausible, else the time from the message to its line.
std::optional<std::int64_t> pe_latency_ms(const PiJson& message, std::optional<std::int64_t> line_ms,
                                          std::optional<std::int64_t> message_ms) {
    const PiJson* duration = pe_member(message, "duration");
    if (duration && duration->is_number()) {
        const double d = duration->get<double>();
        // Infinite or NaN values must go before the rounding and the cast to an integer.
        if (std::isfinite(d) && d > 0) {
            const double rounded = std::round(d);
            // The range, 100 ms to one hour, applies after rounding: 99.6 passes as 100, while
            // 99.4 falls through to the timestamps.
            if (rounded >= 100 && rounded <= 3'600'000) return static_cast<std::int64_t>(rounded);
        }
    }
    if (line_ms && message_ms) {
        // A line written at 10,000 for a message stamped 7,500 gives 2,500. A line stamped before
        // its message gives a negative difference and thus no latency.
        const std::int64_t diff = *line_ms - *message_ms;
        if (diff >= 100 && diff <= 3'600'000) return diff;
    }
    return std::nullopt;
}

} // namespace

std::optional<PiUsageEntry> parse_pi_usage_entry(const PiEntryConfig& config, const PiJson& line,
                                                 std::string_view session_id,
                                                 std::optional<std::int64_t> session_start_secs,
                                                 std::int64_t file_modified_secs) {
    const std::optional<PeUsageSource> source = pe_usage_source(config, line);
    if (!source) return std::nullopt;
    const PiJson* message = source->message;

    const PiJson* line_ts = pe_member(line, "timestamp");
    const PiJson* message_ts = message ? pe_member(*message, "timestamp") : nullptr;
    const auto line_ms = line_ts ? pi_time_ms(*line_ts) : std::nullopt;
    const auto message_ms = message_ts ? pi_time_ms(*message_ts) : std::nullopt;
    // The line's own time wins; the message's time serves when the line has none or an unreadable
    // one.
    const auto time_ms = line_ms ? line_ms : message_ms;

    PiUsageEntry entry;
    if (time_ms) {
        entry.created_at = *time_ms / 1000;
    } else {
        // Both fallbacks are already in seconds, unlike time_ms, which is divided above.
        entry.created_at = session_start_secs ? *session_start_secs : file_modified_secs;
    }
    pe_read_counts(*source->usage, entry);

    std::optional<std::string> stop;
    if (source->assistant_like) stop = trimmed_text_field(*message, "stopReason");
    const bool aborted = stop && *stop == "aborted";
    const bool failed = stop && *stop == "error";
    // A line with no tokens and no cost is dropped unless the reply was aborted or failed, so
    // failures without usage still get an entry.
    if (entry.input == 0 && entry.output == 0 && entry.cache_read == 0 && entry.cache_write == 0 &&
        !effective_logged_cost(entry.logged) && !aborted && !failed)
        return std::nullopt;

    pe_set_models(config, *source, entry);
    // Either flag implies a stop reason, which is read only from assistant-like sources, so
    // `message` is not null here.
    if (aborted || failed) pe_set_failure(config, *message, aborted, entry);
    // Without a plausible latency the entry keeps its default of 0.
    if (source->assistant_like)
        if (auto latency = pe_latency_ms(*message, line_ms, message_ms)) entry.latency_ms = *latency;

    PiEntryIds ids =
        build_pi_entry_ids(config.id_prefix, config.hash_domain, line, source->kind, *source->usage, message);
    entry.request_id = std::move(ids.request_id);
    entry.semantic_id = std::move(ids.semantic_id);
    entry.has_entry_id = ids.has_entry_id;
    // The session id is copied, as the other texts are, so the entry outlives the line and the
    // caller's view.
    entry.session_id = std::string(session_id);
    return entry;
}

} // namespace quvix::clients::shared::pi_family
