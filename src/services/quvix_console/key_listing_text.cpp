// A listing read from its pages' text straight into the answer's text (ConsoleKeyPageKeys): the
// page reader for the page the console usually sends, the generic reading for any other, and
// each key's members written out as its record is read.
#include "services/quvix_console/keys.h"
#include "services/quvix_console/keys_internal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "core/codec/json_float.h"
#include "core/codec/json_pieces.h"
#include "core/codec/json_pull.h"

namespace quvix::services::quvix_console {

using namespace keys_detail;

namespace {

// The page reader looks up every member name it meets: only the names of the same length are
// compared.
std::optional<std::size_t> key_field_at_run_time(std::string_view name) {
    static constexpr std::size_t kLongest = 20;
    static const auto by_length = [] {
        std::array<std::vector<std::uint8_t>, kLongest + 1> table;
        for (std::size_t i = 0; i < kKeyFieldCount; ++i)
            table[kKeyFieldNames[i].size()].push_back(static_cast<std::uint8_t>(i));
        return table;
    }();
    if (name.size() > kLongest) return std::nullopt;
    // The lengths are equal: the bytes are compared in place, without a call per name.
    const auto same = [&name](std::string_view known) {
        for (std::size_t k = 0; k < name.size(); ++k)
            if (known[k] != name[k]) return false;
        return true;
    };
    for (const std::uint8_t i : by_length[name.size()])
        if (same(kKeyFieldNames[i])) return i;
    return std::nullopt;
}

// append_json_string, with the common case first: a text of printable ASCII without a quote
// or a backslash (ids, dates, addresses, masked keys) is written as it is, between quotes,
// which is what the writer gives for it.
bool is_plain_key_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
    });
}

void append_key_text(std::string& out, std::string_view text) {
    if (!is_plain_key_text(text)) {
        append_json_string(out, text);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

void append_string_list(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append_key_text(out, items[i]);
    }
    out += ']';
}

// Writes one key's members into room made for all of them up front: a key is some forty
// pieces, and appending each on its own cost a call and a check of the room per piece.
class KeyTextCursor {
  public:
    // The most a text takes as JSON: every byte escaped as \u00XX (a byte that is not
    // UTF-8, replaced by U+FFFD, takes three), and the quotes.
    static std::size_t text_room(std::string_view text) { return 6 * text.size() + 2; }
    static std::size_t optional_room(const std::optional<std::string>& text) { return text ? text_room(*text) : 4; }
    static std::size_t list_room(const std::vector<std::string>& items) {
        std::size_t room = 2;
        for (const auto& item : items) room += text_room(item) + 1;
        return room;
    }
    static constexpr std::size_t kNumberRoom = 32;

    // Room for `room` more bytes of `out`; finish() gives back what was not written.
    KeyTextCursor(std::string& out, std::size_t room) : m_out(out) {
        const std::size_t start = out.size();
        out.resize(start + room);
        m_at = out.data() + start;
    }
    void finish() { m_out.resize(static_cast<std::size_t>(m_at - m_out.data())); }

    template <std::size_t N> void literal(const char (&text)[N]) {
        std::memcpy(m_at, text, N - 1);
        m_at += N - 1;
    }
    void raw(std::string_view text) {
        std::memcpy(m_at, text.data(), text.size());
        m_at += text.size();
    }
    // As append_json_string writes it.
    void text(std::string_view text) {
        if (!is_plain_key_text(text)) {
            std::string escaped;
            append_json_string(escaped, text);
            raw(escaped);
            return;
        }
        *m_at++ = '"';
        raw(text);
        *m_at++ = '"';
    }
    void text(const std::optional<std::string>& text) {
        if (text)
            this->text(std::string_view(*text));
        else
            literal("null");
    }
    void list(const std::vector<std::string>& items) {
        *m_at++ = '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) *m_at++ = ',';
            text(std::string_view(items[i]));
        }
        *m_at++ = ']';
    }
    void integer(std::int64_t value) { m_at = std::to_chars(m_at, m_at + kNumberRoom, value).ptr; }
    // format_float_json's text; null for none and for a number that is not finite. A whole
    // number below 10^15 (as quotas and counts are) is its digits and ".0" there too.
    void number(const std::optional<double>& value) {
        if (!value || !std::isfinite(*value)) {
            literal("null");
        } else if (*value != 0 && std::fabs(*value) < 1e15 && *value == std::trunc(*value)) {
            integer(static_cast<std::int64_t>(*value));
            literal(".0");
        } else {
            raw(core::codec::detail::format_float_json(*value));
        }
    }

  private:
    std::string& m_out;
    char* m_at = nullptr;
};

// account_key_json's object written straight as text, member by member in its order, in
// three pieces: the members up to `"group":`, those from `quota` up to `"compatibleApps":`,
// and the last two. The key's group and its clients, which depend on the groups of the answer,
// go in between.
void append_account_key_head(std::string& out, const QuvixAccountKey& k) {
    using C = KeyTextCursor;
    KeyTextCursor at(out, 128 + C::text_room(k.id) + C::text_room(k.name) + C::text_room(k.masked_key) +
                              C::text_room(k.status) + C::optional_room(k.category) + C::kNumberRoom);
    at.literal("{\"id\":");
    at.text(std::string_view(k.id));
    at.literal(",\"name\":");
    at.text(std::string_view(k.name));
    at.literal(",\"maskedKey\":");
    at.text(std::string_view(k.masked_key));
    at.literal(",\"status\":");
    at.text(std::string_view(k.status));
    at.literal(",\"category\":");
    at.text(k.category);
    at.literal(",\"groupId\":");
    if (k.group_id)
        at.integer(*k.group_id);
    else
        at.literal("null");
    at.literal(",\"group\":");
    at.finish();
}

void append_account_key_middle(std::string& out, const QuvixAccountKey& k) {
    using C = KeyTextCursor;
    KeyTextCursor at(out, 384 + 9 * C::kNumberRoom + C::list_room(k.ip_whitelist) + C::list_room(k.ip_blacklist) +
                              C::optional_room(k.expires_at) + C::optional_room(k.last_used_at) +
                              C::optional_room(k.last_used_ip) + C::optional_room(k.created_at));
    at.literal(",\"quota\":");
    at.number(k.quota);
    at.literal(",\"quotaUsed\":");
    at.number(k.quota_used);
    at.literal(",\"currentConcurrency\":");
    at.number(k.current_concurrency);
    at.literal(",\"rateLimit5h\":");
    at.number(k.rate_limit_5h);
    at.literal(",\"rateLimit1d\":");
    at.number(k.rate_limit_1d);
    at.literal(",\"rateLimit7d\":");
    at.number(k.rate_limit_7d);
    at.literal(",\"usage5h\":");
    at.number(k.usage_5h);
    at.literal(",\"usage1d\":");
    at.number(k.usage_1d);
    at.literal(",\"usage7d\":");
    at.number(k.usage_7d);
    at.literal(",\"ipWhitelist\":");
    at.list(k.ip_whitelist);
    at.literal(",\"ipBlacklist\":");
    at.list(k.ip_blacklist);
    at.literal(",\"expiresAt\":");
    at.text(k.expires_at);
    at.literal(",\"lastUsedAt\":");
    at.text(k.last_used_at);
    at.literal(",\"lastUsedIp\":");
    at.text(k.last_used_ip);
    at.literal(",\"createdAt\":");
    at.text(k.created_at);
    at.literal(",\"compatibleApps\":");
    at.finish();
}

void append_account_key_end(std::string& out, bool deployable, bool batch_image_capable) {
    out += deployable ? std::string_view(",\"deployable\":true") : std::string_view(",\"deployable\":false");
    out += batch_image_capable ? std::string_view(",\"batchImageCapable\":true}")
                               : std::string_view(",\"batchImageCapable\":false}");
}

// A listing page read straight from its text, for the shape the console sends: an object
// whose `data` object holds the `items` list of key records with plain values. One pass, no
// tree of values for the page. It reads exactly what the generic path reads from such a
// page; on anything else (a fault, a repeated member, a record with its group as an object,
// a list where a value was expected, an element that is not a key record, members that could
// make the page or its data a record of their own) it gives up, and the caller reads the
// page the generic way.
class DirectKeyPageReader {
  public:
    explicit DirectKeyPageReader(std::string_view text) : m_in(text) {}

    // Hands each key record of the page, in order, to `sink` (as the members it holds);
    // `records` counts them.
    template <class Sink> bool read(Sink& sink, std::size_t& records) {
        if (!container(0, sink, records)) return false;
        return m_in.at_end();
    }

    // After a page read through: the members of the page's own object that decide whether
    // the reply failed (console_response_failed), each with its last value.
    const Json& envelope() const { return m_envelope; }

  private:
    core::codec::JsonPullReader m_in;
    PageKeyMembers m_members;
    Json m_scalar;
    std::string m_key;
    Json m_envelope = Json::object();

    static bool may_make_a_record(std::string_view key) {
        return key == "id" || key == "key" || key == "group_id" || key == "group";
    }

    // level 0: the page, whose `data` is walked; level 1: the data, whose `items` is.
    template <class Sink> bool container(int level, Sink& sink, std::size_t& records) {
        if (!m_in.enter_object()) return false;
        const std::string_view inner = level == 0 ? "data" : "items";
        bool inner_seen = false;
        while (m_in.next_key(m_key)) {
            if (may_make_a_record(m_key)) return false;
            if (m_key == inner) {
                if (inner_seen) return false;
                inner_seen = true;
                if (level == 0 && m_in.next_is_object()) {
                    if (!container(1, sink, records)) return false;
                    continue;
                }
                if (level == 1 && m_in.next_is_list()) {
                    if (!items(sink, records)) return false;
                    continue;
                }
            }
            // Any other list or object might hold key records further in.
            if (m_in.next_is_object() || m_in.next_is_list() || !m_in.read_scalar(m_scalar)) return false;
            // A list or an object under these names has made the reader give up above: the
            // generic reader judges such an envelope.
            if (level == 0 && (m_key == "success" || m_key == "message" || m_key == "code"))
                m_envelope[m_key] = m_scalar;
        }
        return m_in.ok();
    }

    template <class Sink> bool items(Sink& sink, std::size_t& records) {
        if (!m_in.enter_list()) return false;
        while (m_in.next_element()) {
            if (m_in.next_is_list()) return false;
            if (!m_in.next_is_object()) {
                if (!m_in.read_scalar(m_scalar)) return false;
                continue;
            }
            bool is_record = false;
            if (!record(is_record)) return false;
            if (!is_record) continue;
            ++records;
            sink(m_members);
        }
        return m_in.ok();
    }

    // An element of the items: a key record, or an object of plain values only, which holds
    // no record.
    bool record(bool& is_record) {
        if (!m_in.enter_object()) return false;
        m_members.present = 0;
        bool nested = false;
        while (m_in.next_key(m_key)) {
            const auto field = key_field_at_run_time(m_key);
            if (!field) {
                // A record's inside is not searched for further records.
                nested = nested || m_in.next_is_object() || m_in.next_is_list();
                if (!m_in.skip_value()) return false;
                continue;
            }
            const std::uint64_t bit = std::uint64_t{1} << *field;
            if ((m_members.present & bit) != 0 || *field == key_field("group")) return false;
            if (m_in.next_is_object() || m_in.next_is_list()) return false;
            if (!m_in.read_scalar(m_members.values[*field])) return false;
            m_members.present |= bit;
        }
        if (!m_in.ok()) return false;
        const auto has = [this](std::size_t field) { return m_members(field) != nullptr; };
        is_record = has(key_field("id")) && (has(key_field("key")) || has(key_field("group_id")));
        // Any other object's members would be searched for records, which this reader does not do.
        return is_record || !nested;
    }
};

} // namespace

std::string_view ConsoleKeyPageKeys::id_of(std::size_t key) const {
    return std::string_view(m_names).substr(m_keys[key].id_at, m_keys[key].id_size);
}

bool ConsoleKeyPageKeys::id_listed(std::string_view id, std::size_t& slot) const {
    const std::size_t mask = m_id_slots.size() - 1;
    for (slot = std::hash<std::string_view>{}(id)&mask; m_id_slots[slot] != 0; slot = (slot + 1) & mask)
        if (id_of(m_id_slots[slot] - 1) == id) return true;
    return false;
}

void ConsoleKeyPageKeys::index_ids() {
    std::size_t size = 256;
    while (size < 2 * (m_keys.size() + 1)) size *= 2;
    m_id_slots.assign(size, 0);
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        std::size_t slot = 0;
        (void)id_listed(id_of(i), slot);
        m_id_slots[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

void ConsoleKeyPageKeys::add_key(QuvixAccountKey& key) {
    // A record without an id text gives no key, so every key here has its id text for the check.
    if (m_id_slots.size() < 2 * (m_keys.size() + 1)) index_ids();
    std::size_t slot = 0;
    if (id_listed(key.id, slot)) return;
    m_id_slots[slot] = static_cast<std::uint32_t>(m_keys.size() + 1);
    ListedKey& listed = m_keys.emplace_back();
    listed.start = m_text.size();
    append_account_key_head(m_text, key);
    listed.head_end = m_text.size();
    append_account_key_middle(m_text, key);
    listed.tail_end = m_text.size();
    listed.name_at = m_names.size();
    listed.name_size = key.name.size();
    m_names += key.name;
    listed.id_at = m_names.size();
    listed.id_size = key.id.size();
    m_names += key.id;
    listed.group_id = key.group_id;
    if (key.group) {
        listed.own_group = m_own_groups.size();
        m_own_groups.push_back(std::move(*key.group));
    }
    listed.enabled = enabled_status(key.status);
    listed.batch_image_capable = key.batch_image_capable;
}

ConsoleKeyPageKeys::Mark ConsoleKeyPageKeys::mark() const {
    return Mark{m_keys.size(), m_text.size(), m_names.size(), m_own_groups.size(), m_pages_read_directly};
}

void ConsoleKeyPageKeys::roll_back(const Mark& to) {
    m_keys.resize(to.keys);
    m_text.resize(to.text);
    m_names.resize(to.names);
    m_own_groups.resize(to.own_groups);
    m_pages_read_directly = to.pages_read_directly;
    // The ids first seen since go with their keys.
    index_ids();
}

std::expected<std::size_t, JsonError> ConsoleKeyPageKeys::read_page(std::string_view text, PageReading reading,
                                                                    bool& failed) {
    // Where the listing stood before the page: a page the page reader gives up on is taken
    // back to here and read again the generic way.
    const Mark before = mark();
    std::size_t records = 0;
    if (reading == PageReading::Direct) {
        const auto sink = [this](const PageKeyMembers& members) {
            if (read_console_key_fields(members, m_scratch)) add_key(m_scratch);
        };
        DirectKeyPageReader reader(text);
        if (reader.read(sink, records)) {
            ++m_pages_read_directly;
            failed = console_response_failed(200, reader.envelope());
            return records;
        }
        roll_back(before);
    }
    auto reply = parse_json(text);
    if (!reply) return std::unexpected(reply.error());
    failed = console_response_failed(200, *reply);
    std::vector<Json> found;
    take_console_key_records(*reply, found, 0);
    for (const auto& r : found)
        if (auto k = parse_console_key_fields(r)) add_key(*k);
    return found.size();
}

std::expected<std::size_t, JsonError> ConsoleKeyPageKeys::add_page_text(std::string_view text, PageReading reading) {
    bool failed = false;
    return read_page(text, reading, failed);
}

ConsoleReplyTextVerdict ConsoleKeyPageKeys::add_judged_page_text(std::string_view text, std::size_t& records) {
    const Mark before = mark();
    bool failed = false;
    const auto read = read_page(text, PageReading::Direct, failed);
    if (!read || failed) roll_back(before);
    records = read && !failed ? *read : 0;
    return {read.has_value(), read && failed, read ? std::string() : read.error().text()};
}

std::string ConsoleKeyPageKeys::answer_text(const std::vector<QuvixGroup>& groups) && {
    // A key names a known group by its id (the first group of that id); that group stands in
    // for the record's own, as attach_group_to_account_key has it. Its text and its clients
    // are worked out once per group, not per key.
    std::unordered_map<std::int64_t, std::size_t> group_at;
    for (std::size_t i = groups.size(); i-- > 0;) group_at[groups[i].id] = i;
    struct GroupPieces {
        std::string group, apps;
        bool serves_a_client = false;
    };
    const auto pieces_of = [](const QuvixGroup& group) {
        GroupPieces p;
        p.group = to_json_compact(quvix_group_to_json(group));
        const auto apps = apps_for(group);
        append_string_list(p.apps, apps);
        p.serves_a_client = !apps.empty();
        return p;
    };
    static const GroupPieces kNoGroup{"null", "[]", false};
    std::vector<std::optional<GroupPieces>> known(groups.size()), own(m_own_groups.size());
    std::vector<const GroupPieces*> pieces(m_keys.size());
    // Room for the whole answer up front, so that its text is not copied again as it grows.
    std::size_t room = 2;
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        const ListedKey& k = m_keys[i];
        const auto at = k.group_id ? group_at.find(*k.group_id) : group_at.end();
        if (at != group_at.end()) {
            auto& p = known[at->second];
            if (!p) p = pieces_of(groups[at->second]);
            pieces[i] = &*p;
        } else if (k.own_group) {
            auto& p = own[*k.own_group];
            if (!p) p = pieces_of(m_own_groups[*k.own_group]);
            pieces[i] = &*p;
        } else {
            pieces[i] = &kNoGroup;
        }
        room += k.tail_end - k.start + pieces[i]->group.size() + pieces[i]->apps.size() + 64;
    }
    // Sorted by name as positions, stable: keys of the same name keep their listing order.
    std::vector<std::size_t> order(m_keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::string_view names = m_names;
    const auto name_of = [&](std::size_t i) { return names.substr(m_keys[i].name_at, m_keys[i].name_size); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return name_of(a) < name_of(b); });
    std::string out;
    out.reserve(room);
    out += '[';
    const std::string_view text = m_text;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const ListedKey& k = m_keys[order[n]];
        const GroupPieces& p = *pieces[order[n]];
        if (n) out += ',';
        out += text.substr(k.start, k.head_end - k.start);
        out += p.group;
        out += text.substr(k.head_end, k.tail_end - k.head_end);
        out += p.apps;
        append_account_key_end(out, p.serves_a_client && k.enabled, k.batch_image_capable);
    }
    out += ']';
    return out;
}

} // namespace quvix::services::quvix_console
