// Parsing keeps two readers apart on purpose: toml++ decides whether the text is valid TOML
// (and words the error), and the scanner below records every byte of the text in the tree
// so that rendering reproduces it. toml++ is slow, so the scanner also checks what it reads
// and skips toml++ for text it can vouch for; whatever it is unsure of goes to toml++, whose
// verdict then stands (see "sureness").

#include "live/patch/toml_document.h"

#include "text/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

// toml++ is configured the same way in every file that includes it (its defaults): its inline
// functions must not differ between translation units.
#include <toml++/toml.h>

namespace quvix::live::toml {

// ---- values ------------------------------------------------------------------------------

Item::Item(toml::Table t) : kind(Kind::Table), table(std::move(t)) {}

// Lets a walk along a dotted key treat a standard table and an inline table alike. Plain values,
// arrays and arrays of tables give null, which callers take as a path that cannot go deeper.
Table* Item::table_like() const {
    if (kind == Kind::Table) return table.get();
    if (kind == Kind::Value && value->kind == ValueKind::InlineTable) return value->table.get();
    return nullptr;
}

std::string quote_basic_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Read as unsigned so that UTF-8 bytes of 0x80 and above compare as large numbers and are
    // copied through. As signed characters they would be negative, pass the test for values below
    // 0x20 and be escaped one byte at a time.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{:04X}", c);
            else
                out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

static bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string key_repr(std::string_view name) {
    // A name such as a.b must be quoted, since without quotes it would read as a dotted key with
    // two parts. The empty name needs the check of its own: all_of is true for an empty range, and
    // a bare key cannot be empty.
    if (!name.empty() && std::all_of(name.begin(), name.end(), is_bare_key_char)) return std::string(name);
    return quote_basic_string(name);
}

Value Value::string(std::string_view text) { return raw(ValueKind::String, quote_basic_string(text)); }

Value Value::integer(std::int64_t number) { return raw(ValueKind::Integer, std::to_string(number)); }

Value Value::floating(double number) {
    if (std::isnan(number)) return raw(ValueKind::Float, "nan");
    if (std::isinf(number)) return raw(ValueKind::Float, number < 0 ? "-inf" : "inf");
    std::string text = fmt::format("{}", number);
    // The shortest spelling of 3.0 is "3", which would read back as an integer, so ".0" is added.
    // A spelling like 1e+20 has an exponent and is a float already.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return raw(ValueKind::Float, std::move(text));
}

Value Value::boolean(bool flag) { return raw(ValueKind::Boolean, flag ? "true" : "false"); }

Value Value::array(std::vector<Value> elements) {
    Value v;
    v.kind = ValueKind::Array;
    v.elements = std::move(elements);
    return v;
}

Value Value::inline_table(Table table) {
    Value v;
    v.kind = ValueKind::InlineTable;
    // The table may have been built or parsed as a standard one. The flag makes its dotted members
    // render inside the braces, and the header position is dropped because an inline table has no
    // header line.
    table.is_inline = true;
    table.position.reset();
    v.table = Box<Table>(std::move(table));
    return v;
}

// Stores the spelling as given and checks nothing: the caller must pass text that is valid TOML
// for this kind, because rendering writes it out unchanged.
Value Value::raw(ValueKind kind, std::string repr) {
    Value v;
    v.kind = kind;
    v.repr = std::move(repr);
    return v;
}

// Decodes a string spelling of any of the four kinds (also used for quoted keys).
static std::string decode_string_repr(std::string_view repr) {
    const bool literal = repr.front() == '\'';
    // The length test tells the empty string "" (two characters) from a multi-line one, whose
    // delimiters alone take six. The caller must pass a spelling with both delimiters, or the
    // lengths below would underflow.
    const bool multi = repr.size() >= 6 && (repr.starts_with("\"\"\"") || repr.starts_with("'''"));
    std::string_view body = multi ? repr.substr(3, repr.size() - 6) : repr.substr(1, repr.size() - 2);
    if (multi) {
        // A line break right after the opening delimiter is not part of the string.
        if (body.starts_with("\r\n"))
            body.remove_prefix(2);
        else if (body.starts_with("\n"))
            body.remove_prefix(1);
    }
    if (literal) return std::string(body);
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c != '\\' || i + 1 >= body.size()) {
            out.push_back(c);
            continue;
        }
        char e = body[++i];
        switch (e) {
        case 'b':
            out.push_back('\b');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 'e':
            out.push_back('\x1b');
            break;
        case '"':
            out.push_back('"');
            break;
        case '\\':
            out.push_back('\\');
            break;
        case 'u':
        case 'U':
        case 'x': {
            std::size_t n = e == 'u' ? 4 : e == 'U' ? 8 : 2;
            std::uint32_t cp = 0;
            std::from_chars(body.data() + i + 1, body.data() + std::min(body.size(), i + 1 + n), cp, 16);
            text::encode_utf8(cp, out);
            i += n;
            break;
        }
        default: {
            // A line-ending backslash in a multi-line string swallows the break and the
            // whitespace that follows it.
            std::size_t j = i;
            while (j < body.size() && (body[j] == ' ' || body[j] == '\t' || body[j] == '\r' || body[j] == '\n')) ++j;
            // Stepping back by one makes up for the loop's own increment. For an unknown escape
            // nothing was skipped, so j equals i and the next round copies the character itself;
            // the backslash is dropped and the loop still moves forward.
            i = j - 1;
            break;
        }
        }
    }
    return out;
}

std::optional<std::string> Value::as_string() const {
    if (kind != ValueKind::String || repr.size() < 2) return std::nullopt;
    return decode_string_repr(repr);
}

std::optional<std::int64_t> Value::as_integer() const {
    if (kind != ValueKind::Integer) return std::nullopt;
    std::string digits;
    for (char c : repr)
        if (c != '_') digits.push_back(c);
    // The sign is taken off by hand, since from_chars accepts no plus sign and the magnitude is
    // read as unsigned.
    bool negative = false;
    std::string_view s = digits;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.starts_with("0x")) base = 16;
    if (s.starts_with("0o")) base = 8;
    if (s.starts_with("0b")) base = 2;
    if (base != 10) s.remove_prefix(2);
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive one. For -9223372036854775808
        // the magnitude is 2^63, one above the largest int64; the unsigned subtraction from zero
        // gives 2^63 again, and the cast turns that into the smallest int64.
        if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<double> Value::as_float() const {
    // An integer is accepted where a float is wanted, so 3 gives 3.0. Magnitudes above 2^53 may be
    // rounded by the conversion.
    if (kind == ValueKind::Integer) {
        auto i = as_integer();
        return i ? std::optional<double>(static_cast<double>(*i)) : std::nullopt;
    }
    if (kind != ValueKind::Float) return std::nullopt;
    std::string s;
    for (char c : repr)
        if (c != '_') s.push_back(c);
    std::string_view v = s;
    double sign = 1;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
        sign = v[0] == '-' ? -1 : 1;
        v.remove_prefix(1);
    }
    if (v == "inf") return sign * std::numeric_limits<double>::infinity();
    if (v == "nan") return std::numeric_limits<double>::quiet_NaN();
    double d = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    if (ec != std::errc()) return std::nullopt;
    return sign * d;
}

std::optional<bool> Value::as_bool() const {
    if (kind != ValueKind::Boolean) return std::nullopt;
    return repr == "true";
}

// ---- tables ------------------------------------------------------------------------------

static constexpr std::size_t kIndexThreshold = 16;

// Finds the position of a key. Small tables are searched from the front; from sixteen entries on a
// hash index is used, built on demand and extended as entries are appended. The index is changed
// even through a const table, so lookups in one table from several threads need a lock around
// them.
static std::optional<std::size_t> lookup(const Table& t, std::string_view key) {
    if (t.entries.size() < kIndexThreshold) {
        for (std::size_t i = 0; i < t.entries.size(); ++i)
            if (t.entries[i].key == key) return i;
        return std::nullopt;
    }
    // Adds just the entries appended since the last lookup, so filling a table while searching it
    // does not rebuild the index each time.
    auto extend = [&] {
        for (; t.indexed < t.entries.size(); ++t.indexed) t.index[t.entries[t.indexed].key] = t.indexed;
    };
    // Fewer entries than were indexed means that some were removed behind the index's back, and
    // every position after them has shifted.
    if (t.indexed > t.entries.size()) {
        t.index.clear();
        t.indexed = 0;
    }
    extend();
    auto it = t.index.find(std::string(key));
    // A hit is checked against the vector before it is believed, because an entry may have moved
    // since it was indexed.
    if (it != t.index.end() && it->second < t.entries.size() && t.entries[it->second].key == key) return it->second;
    if (it == t.index.end()) {
        // Absent from the index; trust it only if the index matches the vector everywhere
        // it was checked, which a removal breaks: then rebuild and look again.
        bool consistent = t.index.size() == t.entries.size();
        if (consistent) return std::nullopt;
    }
    t.index.clear();
    t.indexed = 0;
    extend();
    it = t.index.find(std::string(key));
    if (it != t.index.end()) return it->second;
    return std::nullopt;
}

Entry* Table::find(std::string_view key) {
    auto i = lookup(*this, key);
    return i ? &entries[*i] : nullptr;
}

const Entry* Table::find(std::string_view key) const {
    auto i = lookup(*this, key);
    return i ? &entries[*i] : nullptr;
}

Item* Table::get(std::string_view key) {
    Entry* e = find(key);
    return e ? &e->item : nullptr;
}

const Item* Table::get(std::string_view key) const {
    const Entry* e = find(key);
    return e ? &e->item : nullptr;
}

Entry& Table::set(std::string key, Item item) {
    // An existing entry keeps its line record, so its place, indentation and key spelling survive,
    // while the decor comes from the new item. Setting a plain 2 on the line "port  = 1 # x"
    // therefore gives "port  = 2", without the comment.
    if (Entry* e = find(key)) {
        e->item = std::move(item);
        return *e;
    }
    // A new entry has no line record and so renders after the recorded lines of its table.
    // Appending may move the entries, so pointers and references from earlier lookups must not be
    // used after this.
    entries.push_back(Entry{std::move(key), std::move(item), std::nullopt});
    return entries.back();
}

bool Table::remove(std::string_view key) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries.end()) return false;
    entries.erase(it);
    // The index has to go with the entry. If twenty entries were indexed, one was erased and
    // another appended directly, the count would be twenty again; lookup would add nothing, find
    // both sizes equal and report the new key as absent.
    index.clear();
    indexed = 0;
    return true;
}

// ---- sureness ----------------------------------------------------------------------------
//
// The validating reader is by far the slowest step of a parse, so the scanner checks the
// text itself and asks the reader only when it cannot vouch for it. Every check below is
// one-sided: true means the validating reader certainly accepts this piece, false only means
// "not sure" and sends the whole text to the reader, which then decides and words the
// error. Anything unusual (rare number spellings, extreme values, dates late in a month,
// TOML 1.1 escapes, newlines inside inline tables, redefinitions) is left to the reader.

namespace {

// No control characters but tab and line breaks (LF or CR LF), and strictly well-formed
// UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool plain_text(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight printable ASCII bytes at a time: the common case.
        if (i + 8 <= n) {
            // Copied with memcpy because the text may start at any address, and a direct
            // eight-byte read could be misaligned. The tests below treat the word as eight
            // separate bytes.
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
            // A byte below 0x20, a byte of 0x7F, or a byte with its high bit set.
            std::uint64_t low = (w - ones * 0x20) & ~w & highs;
            // XOR with 0x7F turns a DEL byte into zero, and the subtraction then sets that byte's
            // high bit. The line above works likewise: 0x0A minus 0x20 borrows and gives 0xEA,
            // high bit set, while 'A' (0x41) gives 0x21. If some bit is set, the byte-by-byte code
            // below looks closer.
            std::uint64_t del = ((w ^ (ones * 0x7F)) - ones) & ~(w ^ (ones * 0x7F)) & highs;
            if (((low | del) | (w & highs)) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F) {
            ++i;
            continue;
        }
        if (c == '\t' || c == '\n') {
            ++i;
            continue;
        }
        if (c == '\r') {
            if (i + 1 < n && p[i + 1] == '\n') {
                i += 2;
                continue;
            }
            return false;
        }
        if (c < 0x80) return false;
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // The lead bytes 0xC0 and 0xC1 could start just overlong forms, so the range begins at
        // 0xC2 and two-byte sequences need no later check. For 0xC3 0xA9, cp starts as 3 and
        // becomes (3 << 6) | 0x29, which is 0xE9.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char b = p[i + k];
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Three bytes are overlong below 0x800, and the values 0xD800 to 0xDFFF are surrogates,
        // which UTF-8 may not encode. The next line does the same for four bytes, with the upper
        // end of Unicode.
        if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
        if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
        i += len;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The escapes of a basic string body (delimiters removed): the TOML 1.0 ones only, code
// points that are scalar values, and in multi-line strings line-ending backslashes.
bool sure_escapes(std::string_view body, bool multi) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') continue;
        if (++i >= body.size()) return false;
        char e = body[i];
        switch (e) {
        case 'b':
        case 't':
        case 'n':
        case 'f':
        case 'r':
        case '"':
        case '\\':
            break;
        case 'u':
        case 'U': {
            std::size_t digits = e == 'u' ? 4 : 8;
            // Here i stands on the 'u', so the last digit is at i + digits and must still lie
            // inside the body. Eight hex digits fill the 32 bits of cp exactly, so it cannot
            // overflow before the range check.
            if (i + digits >= body.size()) return false;
            std::uint32_t cp = 0;
            for (std::size_t k = 1; k <= digits; ++k) {
                char h = body[i + k];
                if (!is_hex_digit(h)) return false;
                cp = cp * 16 + static_cast<std::uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
            i += digits;
            break;
        }
        default: {
            if (!multi) return false;
            // A line-ending backslash: only spaces or tabs may stand between it and the break.
            std::size_t j = i;
            while (j < body.size() && (body[j] == ' ' || body[j] == '\t')) ++j;
            if (j < body.size() && body[j] == '\n') {
                // Stops on the line break itself. The indentation of the next line is then passed
                // over as ordinary characters, which is enough for a check that does not build the
                // string.
                i = j;
                break;
            }
            if (j + 1 < body.size() && body[j] == '\r' && body[j + 1] == '\n') {
                i = j + 1;
                break;
            }
            return false;
        }
        }
    }
    return true;
}

// A string or quoted key as written, delimiters included.
bool sure_string(std::string_view repr, bool allow_multi) {
    const char q = repr.front();
    const bool multi = repr.size() >= 6 && repr[1] == q && repr[2] == q;
    if (multi && !allow_multi) return false;
    std::string_view body = multi ? repr.substr(3, repr.size() - 6) : repr.substr(1, repr.size() - 2);
    if (!multi && body.find_first_of("\r\n") != std::string_view::npos) return false;
    // A literal string has no escapes, and plain_text has already ruled out control characters and
    // malformed UTF-8 for the whole text, so nothing is left to check.
    if (q == '\'') return true;
    return sure_escapes(body, multi);
}

// Digits with single underscores between them; counts the digits.
bool digit_run(std::string_view s, bool (*digit)(char), std::size_t& count) {
    count = 0;
    // Both ends must be digits, which rules out a leading or trailing underscore and the empty
    // run. So 1_000 passes with a count of 4, while 1__0 fails in the loop because an underscore
    // follows an underscore.
    if (s.empty() || !digit(s.front()) || !digit(s.back())) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            if (!digit(s[i + 1])) return false; // the last character is a digit, so i + 1 exists
        } else if (digit(s[i])) {
            ++count;
        } else {
            return false;
        }
    }
    return true;
}

bool two_digits(std::string_view s, std::size_t at, int max) {
    if (at + 2 > s.size() || !is_digit(s[at]) || !is_digit(s[at + 1])) return false;
    return (s[at] - '0') * 10 + (s[at + 1] - '0') <= max;
}

// HH:MM:SS with an optional fraction of up to nine digits.
bool sure_time(std::string_view s) {
    if (s.size() < 8 || s[2] != ':' || s[5] != ':') return false;
    if (!two_digits(s, 0, 23) || !two_digits(s, 3, 59) || !two_digits(s, 6, 59)) return false;
    if (s.size() == 8) return true;
    std::string_view fraction = s.substr(8);
    // The size counts the dot, so ten characters are nine digits. Longer fractions are valid too
    // but are left to the reader, as is a seconds value of 60.
    if (fraction[0] != '.' || fraction.size() < 2 || fraction.size() > 10) return false;
    return std::all_of(fraction.begin() + 1, fraction.end(), is_digit);
}

// YYYY-MM-DD; the days a month may lack are left to the reader.
bool sure_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    if (!std::all_of(s.begin(), s.begin() + 4, is_digit)) return false;
    // Day 28 exists in every month, so no table of month lengths is needed. A valid date such as
    // 2024-01-31 therefore counts as unsure, which costs a run of the reader and nothing else.
    return two_digits(s, 5, 12) && s.substr(5, 2) != "00" && two_digits(s, 8, 28) && s.substr(8, 2) != "00";
}

bool sure_datetime(std::string_view s) {
    if (s.size() >= 3 && s[2] == ':') return sure_time(s);
    if (s.size() == 10) return sure_date(s);
    if (s.size() < 19 || !sure_date(s.substr(0, 10)) || (s[10] != 'T' && s[10] != ' ')) return false;
    std::string_view time = s.substr(11);
    if (time.back() == 'Z') return sure_time(time.substr(0, time.size() - 1));
    // A time of at least eight characters plus an offset of six makes fourteen. In 07:32:00-08:00
    // the sign is the sixth character from the end; the five after it are the offset and what
    // precedes it is the time.
    if (time.size() >= 14 && (time[time.size() - 6] == '+' || time[time.size() - 6] == '-')) {
        std::string_view offset = time.substr(time.size() - 5);
        if (offset[2] != ':' || !two_digits(offset, 0, 23) || !two_digits(offset, 3, 59)) return false;
        return sure_time(time.substr(0, time.size() - 6));
    }
    return sure_time(time);
}

bool sure_number(std::string_view s) {
    auto bin = [](char c) { return c == '0' || c == '1'; };
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    std::size_t count = 0;
    // These limits keep the value inside int64 without computing it: 15 hex digits and 20 octal
    // digits are 60 bits each, and 62 binary digits are 62 bits. A sign before a prefix is not
    // matched here and fails below as a decimal number.
    if (s.starts_with("0x")) return digit_run(s.substr(2), is_hex_digit, count) && count <= 15;
    if (s.starts_with("0o")) return digit_run(s.substr(2), oct, count) && count <= 20;
    if (s.starts_with("0b")) return digit_run(s.substr(2), bin, count) && count <= 62;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    std::size_t int_end = s.find_first_of(".eE");
    std::string_view int_part = s.substr(0, int_end);
    std::size_t int_digits = 0;
    if (!digit_run(int_part, is_digit, int_digits)) return false;
    if (int_part.size() > 1 && int_part[0] == '0') return false;
    // Eighteen decimal digits stay below 10^18, well under the int64 maximum of about 9.22 *
    // 10^18. Nineteen digits may or may not fit, so they go to the reader.
    if (int_end == std::string_view::npos) return int_digits <= 18;
    std::string_view rest = s.substr(int_end);
    std::size_t frac_digits = 0;
    if (rest[0] == '.') {
        std::size_t frac_end = rest.find_first_of("eE");
        // The dot is skipped and the part up to the exponent is taken: in ".5e3" the 'e' is at 2,
        // so one character, "5", is checked. A bare dot as in "1." leaves an empty run and fails.
        if (!digit_run(rest.substr(1, frac_end == std::string_view::npos ? std::string_view::npos : frac_end - 1),
                       is_digit, frac_digits))
            return false;
        rest = frac_end == std::string_view::npos ? std::string_view() : rest.substr(frac_end);
    }
    if (int_digits + frac_digits > 40) return false;
    if (rest.empty()) return true;
    rest.remove_prefix(1); // 'e' or 'E'
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
    std::size_t exp_digits = 0;
    if (!digit_run(rest, is_digit, exp_digits) || exp_digits > 3) return false;
    if (rest.size() > 1 && rest[0] == '0') return false;
    int exponent = 0;
    for (char c : rest)
        if (c != '_') exponent = exponent * 10 + (c - '0');
    // With at most 40 digits before the exponent, a limit of 250 keeps the magnitude under 10^290
    // and a nonzero value above 10^-290, so a double neither overflows nor loses precision to
    // underflow.
    return exponent <= 250;
}

// A scalar token other than a string.
bool sure_scalar(std::string_view token) {
    if (token.empty() || token.size() > 64) return false;
    if (token == "true" || token == "false") return true;
    std::string_view unsigned_token = token;
    if (token[0] == '+' || token[0] == '-') unsigned_token.remove_prefix(1);
    if (unsigned_token == "inf" || unsigned_token == "nan") return true;
    // A rough test that picks the checker, not a proof that this is a date. The float 1.5e-300
    // also has '-' at index 4; it goes to the date check, fails there and is merely left to the
    // reader.
    if (token.size() >= 8 && (token[2] == ':' || token[4] == '-')) return sure_datetime(token);
    return sure_number(token);
}

} // namespace

// ---- scanner -----------------------------------------------------------------------------

namespace {

struct ScanFailure {
    std::size_t offset;
    std::string message;
};

class Scanner {
  public:
    // A scanner that may vouch gives up as soon as it cannot: the validating reader then
    // decides, and a text it accepts is scanned again by a trusting scanner. So nothing is
    // built from text past a point the reader would refuse.
    enum class Mode : std::uint8_t { Vouch, Trust };

    Scanner(std::string_view text, Mode mode)
        : m_text(text), m_vouch(mode == Mode::Vouch), m_sure(m_vouch && plain_text(text)) {}

    // Reads the text as a sequence of blank runs, each followed by a header or a key line, and
    // adds each key line to the table of the latest header. Blank lines and comments go to the
    // content after them, or to trailing at the end. A false result without a failure means that
    // the scanner gave up, not that it found an error.
    bool run(Table& root, std::string& trailing) {
        Table* current = &root;
        while (true) {
            if (gave_up()) return false;
            std::string prefix = take_blank_lines();
            if (at_end()) {
                trailing = std::move(prefix);
                return true;
            }
            if (peek() == '[') {
                current = header(root, std::move(prefix));
                if (!current) return false;
            } else {
                if (!key_value_line(*current, std::move(prefix))) return false;
            }
        }
    }

    std::optional<ScanFailure> failure;
    // The text is certainly valid TOML with the meaning the tree gives it (see "sureness").
    bool sure() const { return m_sure && !failure; }

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    // One counter for headers, key lines and inline members. The renderer sorts by it, so the
    // order of the text survives even where the tree groups entries differently.
    std::uint64_t m_position = 1;
    static constexpr int kMaxDepth = 512;
    bool m_vouch;
    bool m_sure;
    int m_depth = 0;        // arrays and inline tables open around the current value
    int m_inline_depth = 0; // inline tables among them
    // Tables made by dotted keys of the current section (header or inline table): only
    // these may take more dotted keys; reaching any other table by a dotted key is left
    // to the validating reader.
    std::unordered_set<const Table*> m_open_dotted;

    void doubt() { m_sure = false; }
    // A trusting scanner starts with m_sure false, so doubt changes nothing for it and it reads
    // on; a vouching one stops at its first doubt.
    bool gave_up() const { return m_vouch && !m_sure; }
    // Inside an inline table TOML 1.0 allows neither line breaks nor comments.
    void inline_space(std::string_view run) {
        if (m_inline_depth > 0 && run.find_first_of("\n#") != std::string_view::npos) doubt();
    }

    bool at_end() const { return m_pos >= m_text.size(); }
    // Gives NUL past the end, so callers can look several characters ahead without a bounds check
    // of their own.
    char peek(std::size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0'; }
    bool fail(std::string message) {
        // The first failure is kept. It comes from the innermost place that went wrong, and
        // callers further out may report a vaguer one while they return.
        if (!failure) failure = ScanFailure{m_pos, std::move(message)};
        return false;
    }

    std::string take_spaces() {
        std::size_t start = m_pos;
        while (!at_end() && (peek() == ' ' || peek() == '\t')) ++m_pos;
        return std::string(m_text.substr(start, m_pos - start));
    }

    void skip_comment() {
        if (peek() != '#') return;
        while (!at_end() && peek() != '\n' && !(peek() == '\r' && peek(1) == '\n')) ++m_pos;
    }

    // Whole blank and comment lines, then the indentation of the next content.
    std::string take_blank_lines() {
        std::size_t start = m_pos;
        while (true) {
            std::size_t line_start = m_pos;
            take_spaces();
            skip_comment();
            if (peek() == '\n') {
                ++m_pos;
                continue;
            }
            if (peek() == '\r' && peek(1) == '\n') {
                m_pos += 2;
                continue;
            }
            if (at_end()) break;
            // Content follows: keep its indentation in the prefix.
            m_pos = line_start;
            take_spaces();
            break;
        }
        return std::string(m_text.substr(start, m_pos - start));
    }

    // Whitespace, comments and line breaks (inside arrays).
    std::string take_array_space() {
        std::size_t start = m_pos;
        while (!at_end()) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                ++m_pos;
            else if (c == '#')
                skip_comment();
            else
                break;
        }
        return std::string(m_text.substr(start, m_pos - start));
    }

    std::optional<std::string> take_eol() {
        // The end of the text counts as a line end with an empty spelling, so a file without a
        // final line break is rendered without one.
        if (at_end()) return std::string();
        if (peek() == '\n') {
            ++m_pos;
            return std::string("\n");
        }
        if (peek() == '\r' && peek(1) == '\n') {
            m_pos += 2;
            return std::string("\r\n");
        }
        fail("expected the end of the line");
        return std::nullopt;
    }

    // Reads a bare, quoted or dotted key and keeps the spaces around each part. The key "a . 'b c'
    // " gives two parts: a followed by one space, and 'b c' with one space on each side, whose
    // name is b c without the quotes. On a key line the first part takes no leading spaces, since
    // they are already in the line's prefix.
    std::optional<std::vector<KeyPart>> key(bool leading_space) {
        std::vector<KeyPart> parts;
        while (true) {
            KeyPart part;
            if (leading_space || !parts.empty()) part.before = take_spaces();
            std::size_t start = m_pos;
            char c = peek();
            if (c == '"' || c == '\'') {
                ++m_pos;
                while (!at_end() && peek() != c) {
                    // The character after a backslash is skipped as well, so an escaped quote does
                    // not end the key. This can move the position past the end of the text, which
                    // the test below reports as unterminated.
                    if (c == '"' && peek() == '\\') ++m_pos;
                    ++m_pos;
                }
                if (at_end()) {
                    fail("unterminated key");
                    return std::nullopt;
                }
                ++m_pos;
                part.repr = std::string(m_text.substr(start, m_pos - start));
                part.name = decode_string_repr(part.repr);
                // Empty keys are legal but rare enough to leave to the reader.
                if (!sure_string(part.repr, false) || part.name.empty()) doubt();
            } else {
                while (!at_end() && is_bare_key_char(peek())) ++m_pos;
                if (m_pos == start) {
                    fail("expected a key");
                    return std::nullopt;
                }
                part.repr = std::string(m_text.substr(start, m_pos - start));
                part.name = part.repr;
            }
            part.after = take_spaces();
            parts.push_back(std::move(part));
            if (peek() != '.') break;
            ++m_pos;
        }
        return parts;
    }

    // Walks (creating as needed) the tables of a dotted key's leading parts.
    Table* enter_dotted(Table* table, const std::vector<KeyPart>& parts) {
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            if (gave_up()) return nullptr;
            Item* item = table->get(parts[i].name);
            if (!item) {
                Table t;
                t.dotted = true;
                t.is_inline = table->is_inline;
                if (table->is_inline)
                    item = &table->set(parts[i].name, Item(Value::inline_table(std::move(t)))).item;
                else
                    item = &table->set(parts[i].name, Item(std::move(t))).item;
                if (item->is_value()) item->value->table->dotted = true;
                m_open_dotted.insert(item->table_like());
            } else if (!m_open_dotted.contains(item->table_like())) {
                doubt();
                // A table so far only named by longer headers ("[a.b.c]" before "[a]" and
                // "b.d = 1") has no header of its own; the lines that reach into it were
                // written in the enclosing section and are rendered there, as a dotted
                // table's lines are. Otherwise rendering would invent a "[a.b]" header and
                // move them under it.
                if (item->is_table() && item->table->implicit && !item->table->dotted) item->table->dotted = true;
            }
            Table* next = item->table_like();
            if (!next) return nullptr;
            table = next;
        }
        return table;
    }

    // The key a line or inline member defines must be new in its table.
    void check_new_key(const Table& host, const std::string& name) {
        // Searching is worthwhile just while the scanner can still vouch. In the trusting scan the
        // validating reader has already refused duplicate keys, so the lookup is skipped.
        if (m_sure && host.find(name)) doubt();
    }

    bool key_value_line(Table& table, std::string prefix) {
        auto parts = key(false);
        if (!parts) return false;
        if (peek() != '=') return fail("expected '='");
        ++m_pos;
        Value v;
        v.decor.prefix = take_spaces();
        if (!value(v)) return false;
        std::size_t suffix_start = m_pos;
        take_spaces();
        skip_comment();
        v.decor.suffix = std::string(m_text.substr(suffix_start, m_pos - suffix_start));
        auto eol = take_eol();
        if (!eol) return false;
        // Called after the whole line has been read, so a line that fails leaves no empty tables
        // behind, and before the key parts are moved into the line record, which it still needs.
        Table* host = enter_dotted(&table, *parts);
        if (!host) return fail("dotted key runs into a value");
        // The number is taken after the value was read, so inline members get theirs first: in "a
        // = {x = 1, y = 2}" on the first line, x is 1, y is 2 and a is 3. That does no harm, as
        // positions are compared within one table's lines or among headers.
        LineInfo line{std::move(prefix), std::move(*parts), std::move(*eol), m_position++};
        std::string name = line.key.back().name;
        check_new_key(*host, name);
        host->entries.push_back(Entry{std::move(name), Item(std::move(v)), std::move(line)});
        return true;
    }

    Table* header(Table& root, std::string prefix) {
        // A new header ends the section, and with it the right to extend the tables its dotted
        // keys made.
        m_open_dotted.clear();
        bool array = peek(1) == '[';
        m_pos += array ? 2 : 1;
        auto parts = key(true);
        if (!parts) return nullptr;
        if (array ? !(peek() == ']' && peek(1) == ']') : peek() != ']') {
            fail("expected ']'");
            return nullptr;
        }
        m_pos += array ? 2 : 1;
        std::size_t suffix_start = m_pos;
        take_spaces();
        skip_comment();
        std::string suffix(m_text.substr(suffix_start, m_pos - suffix_start));
        auto eol = take_eol();
        if (!eol) return nullptr;

        // Follows the leading parts from the root. A part that names an array of tables leads into
        // its latest element, so [a.b] after two [[a]] headers belongs to the second. Missing
        // tables are made implicit, which means that they have no header line of their own unless
        // a later one defines them.
        Table* table = &root;
        for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
            Item* item = table->get((*parts)[i].name);
            if (!item) {
                Table t;
                t.implicit = true;
                item = &table->set((*parts)[i].name, Item(std::move(t))).item;
            }
            if (item->is_array_of_tables() && !item->array->tables.empty())
                table = &item->array->tables.back();
            else if (item->is_table()) {
                // Adding sub-tables to a table made by dotted keys is left to the reader.
                if (item->table->dotted) doubt();
                table = item->table.get();
            } else {
                fail("header runs into a value");
                return nullptr;
            }
        }
        const std::string& last = parts->back().name;
        Table* target = nullptr;
        if (array) {
            Item* item = table->get(last);
            if (!item) item = &table->set(last, Item(ArrayOfTables{})).item;
            if (!item->is_array_of_tables()) {
                fail("array header names a table");
                return nullptr;
            }
            // Each double-bracket header starts a new element. Adding one may move the earlier
            // elements, so a pointer to an element holds until the next header, which is why run
            // replaces its current table each time.
            item->array->tables.emplace_back();
            target = &item->array->tables.back();
        } else {
            Item* item = table->get(last);
            if (item && item->is_table()) {
                target = item->table.get();
                // Only a table so far made implicitly by longer headers may be defined here.
                if (!target->implicit || target->dotted) doubt();
                target->implicit = false;
            } else if (!item) {
                target = table->set(last, Item(Table{})).item.table.get();
            } else {
                fail("header names a value");
                return nullptr;
            }
        }
        target->position = m_position++;
        target->decor.prefix = std::move(prefix);
        target->decor.suffix = std::move(suffix);
        // The key is kept as written, with its quotes and inner spaces, so that the renderer can
        // repeat it for as long as the table's path has not changed.
        target->header_key = std::move(*parts);
        target->header_eol = std::move(*eol);
        return target;
    }

    bool string_value(Value& v) {
        std::size_t start = m_pos;
        char q = peek();
        // Three quotes open a multi-line string. The empty string "" does not match as long as its
        // next character is not a third quote.
        if (peek(1) == q && peek(2) == q) {
            m_pos += 3;
            while (!at_end()) {
                if (q == '"' && peek() == '\\') {
                    m_pos += 2;
                    continue;
                }
                if (peek() == q && peek(1) == q && peek(2) == q) {
                    m_pos += 3;
                    // Up to two more quotes belong to the content.
                    for (int extra = 0; extra < 2 && peek() == q; ++extra) ++m_pos;
                    if (peek() == q) doubt();
                    v.kind = ValueKind::String;
                    v.repr = std::string(m_text.substr(start, m_pos - start));
                    if (m_sure && !sure_string(v.repr, true)) doubt();
                    return true;
                }
                ++m_pos;
            }
            return fail("unterminated string");
        }
        ++m_pos;
        while (!at_end() && peek() != q) {
            if (q == '"' && peek() == '\\') ++m_pos;
            ++m_pos;
        }
        if (at_end()) return fail("unterminated string");
        ++m_pos;
        v.kind = ValueKind::String;
        v.repr = std::string(m_text.substr(start, m_pos - start));
        if (m_sure && !sure_string(v.repr, false)) doubt();
        return true;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    bool scalar_value(Value& v) {
        std::size_t start = m_pos;
        auto stop = [](char c) {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#' ||
                   c == '\0';
        };
        while (!at_end() && !stop(peek())) ++m_pos;
        std::string_view token = m_text.substr(start, m_pos - start);
        // A date followed by a space and a time is one date-time.
        bool is_date = token.size() == 10 && is_digit(token[0]) && token[4] == '-' && token[7] == '-';
        if (is_date && peek() == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':') {
            ++m_pos;
            while (!at_end() && !stop(peek())) ++m_pos;
            token = m_text.substr(start, m_pos - start);
        }
        if (token.empty()) return fail("expected a value");
        if (m_sure && !sure_scalar(token)) doubt();
        v.repr = std::string(token);
        // The order of these tests matters. The prefixes come before the search for float letters
        // because 0x1e holds an 'e', and the booleans come first because "false" does too. The
        // letters 'i' and 'n' catch inf and nan, with or without a sign.
        if (token == "true" || token == "false")
            v.kind = ValueKind::Boolean;
        else if (is_date || token.find(':') != std::string_view::npos)
            v.kind = ValueKind::Datetime;
        else if (token.starts_with("0x") || token.starts_with("0o") || token.starts_with("0b"))
            v.kind = ValueKind::Integer;
        else if (token.find_first_of(".eEin") != std::string_view::npos)
            v.kind = ValueKind::Float;
        else
            v.kind = ValueKind::Integer;
        return true;
    }

    bool array_value(Value& v) {
        ++m_pos; // '['
        v.kind = ValueKind::Array;
        while (true) {
            // This run is either the space before an element or, when the bracket follows, the
            // space at the end of the array. In "[1, 2, ]" the last run is one space after a
            // comma, so it is stored as trailing space and the comma flag stays set.
            std::string run = take_array_space();
            inline_space(run);
            if (peek() == ']') {
                ++m_pos;
                v.array_trailing = std::move(run);
                return true;
            }
            Value element;
            element.decor.prefix = std::move(run);
            if (!value(element)) return false;
            std::string after = take_array_space();
            inline_space(after);
            if (peek() == ',') {
                ++m_pos;
                element.decor.suffix = std::move(after);
                v.elements.push_back(std::move(element));
                v.array_trailing_comma = true;
                continue;
            }
            if (peek() != ']') return fail("expected ',' or ']'");
            ++m_pos;
            // Space after the last element belongs to the array, not to the element, so an element
            // appended later puts its comma directly after this value.
            element.decor.suffix = std::string();
            v.elements.push_back(std::move(element));
            v.array_trailing_comma = false;
            v.array_trailing = std::move(after);
            return true;
        }
    }

    bool inline_table_value(Value& v) {
        // Reads the members much as key_value_line reads lines, with the space before a key as the
        // line prefix and no line break. Space after a value goes to the member when a comma
        // follows and to the table before the closing brace.
        ++m_pos; // '{'
        Table table;
        table.is_inline = true;
        std::string run = take_array_space();
        inline_space(run);
        if (peek() == '}') {
            ++m_pos;
            table.inline_trailing = std::move(run);
            v.kind = ValueKind::InlineTable;
            v.table = Box<Table>(std::move(table));
            return true;
        }
        std::string trailing;
        while (true) {
            // After a comma another key is required, so a trailing comma before the brace ends
            // here as a missing key.
            auto parts = key(false);
            if (!parts) return false;
            if (peek() != '=') return fail("expected '='");
            ++m_pos;
            Value member;
            member.decor.prefix = take_array_space();
            inline_space(*member.decor.prefix);
            if (!value(member)) return false;
            std::string after = take_array_space();
            inline_space(after);
            bool more = peek() == ',';
            if (!more && peek() != '}') return fail("expected ',' or '}'");
            ++m_pos;
            if (more) {
                member.decor.suffix = std::move(after);
            } else {
                member.decor.suffix = std::string();
                trailing = std::move(after);
            }
            // The member's value is complete at this point. Dotted members are placed relative to
            // this table, so in {a.b = 1, a.c = 2} the second finds the table that the first one
            // made.
            Table* host = enter_dotted(&table, *parts);
            if (!host) return fail("dotted key runs into a value");
            LineInfo line{std::move(run), std::move(*parts), std::string(), m_position++};
            std::string name = line.key.back().name;
            check_new_key(*host, name);
            host->entries.push_back(Entry{std::move(name), Item(std::move(member)), std::move(line)});
            if (!more) break;
            run = take_array_space();
            inline_space(run);
        }
        table.inline_trailing = std::move(trailing);
        v.kind = ValueKind::InlineTable;
        v.table = Box<Table>(std::move(table));
        return true;
    }

    bool value(Value& v) {
        // The scanner now reads text before anyone has validated it: deep nesting must end
        // in an error, not in a stack overflow. The validating reader refuses far less deep
        // nesting anyway, so its error is the one reported.
        if (m_depth >= kMaxDepth) return fail("values nested too deeply");
        if (gave_up()) return false;
        switch (peek()) {
        case '"':
        case '\'':
            return string_value(v);
        case '[': {
            // The limit of 64 merely ends the vouching, while kMaxDepth above ends the scan with
            // an error in either mode.
            if (++m_depth > 64) doubt();
            bool ok = array_value(v);
            --m_depth;
            return ok;
        }
        case '{': {
            if (++m_depth > 64) doubt();
            // The counter stays raised inside arrays held by the inline table. A line break in
            // such an array is valid TOML, yet it counts as a doubt here and the reader decides.
            ++m_inline_depth;
            bool ok = inline_table_value(v);
            --m_inline_depth;
            --m_depth;
            return ok;
        }
        default:
            return scalar_value(v);
        }
    }
};

// ---- renderer ----------------------------------------------------------------------------

struct LineRef {
    const Entry* entry;
    std::vector<std::string> path; // dotted path from the host table, without the entry's key
};

// Gathers the key lines that stand under one header or inside one pair of braces, including those
// of dotted tables, whose names become the path. Tables with a header of their own are passed
// over, as collect_headers finds them. The references point into the tree, so it must not change
// while they are in use.
void collect_lines(const Table& table, std::vector<std::string>& path, std::vector<LineRef>& out) {
    for (const Entry& e : table.entries) {
        if (e.item.is_value()) {
            const Value& v = *e.item.value;
            if (v.kind == ValueKind::InlineTable && v.table->dotted && table.is_inline) {
                path.push_back(e.key);
                collect_lines(*v.table, path, out);
                path.pop_back();
            } else {
                out.push_back(LineRef{&e, path});
            }
        } else if (e.item.is_table() && e.item.table->dotted) {
            path.push_back(e.key);
            collect_lines(*e.item.table, path, out);
            path.pop_back();
        }
    }
}

std::vector<LineRef> sorted_lines(const Table& table) {
    std::vector<LineRef> lines;
    lines.reserve(table.entries.size());
    std::vector<std::string> path;
    collect_lines(table, path, lines);
    auto before = [](const LineRef& a, const LineRef& b) {
        // Sorting undoes the grouping of dotted keys. For the lines a.x, b, a.y the tree yields x,
        // y, b with positions 1, 3, 2, and sorting brings back x, b, y. Entries without a line
        // record count as last and, since the sort is stable, keep the order in which they were
        // added.
        auto pa = a.entry->line ? a.entry->line->position : std::numeric_limits<std::uint64_t>::max();
        auto pb = b.entry->line ? b.entry->line->position : std::numeric_limits<std::uint64_t>::max();
        return pa < pb;
    };
    // Parsed tables are almost always in order already.
    if (!std::is_sorted(lines.begin(), lines.end(), before)) std::stable_sort(lines.begin(), lines.end(), before);
    return lines;
}

bool names_match(const std::vector<KeyPart>& parts, const std::vector<std::string>& path, const std::string& last) {
    if (parts.size() != path.size() + 1) return false;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (parts[i].name != path[i]) return false;
    return parts.back().name == last;
}

void render_key(std::string& out, const LineRef& line) {
    const Entry& e = *line.entry;
    // The recorded spelling is used just while it still names this entry at this path. An entry
    // that was renamed or put under another table gets a fresh spelling, with quotes where needed,
    // so the output cannot carry a stale name.
    if (e.line && names_match(e.line->key, line.path, e.key)) {
        bool first = true;
        for (const KeyPart& part : e.line->key) {
            if (!first) out.push_back('.');
            first = false;
            out += part.before;
            out += part.repr;
            out += part.after;
        }
        return;
    }
    for (const auto& segment : line.path) {
        out += key_repr(segment);
        out.push_back('.');
    }
    out += key_repr(e.key);
    out.push_back(' ');
}

void render_value_to(std::string& out, const Value& v);

void render_inline_table(std::string& out, const Table& table) {
    out.push_back('{');
    auto lines = sorted_lines(table);
    bool first = true;
    for (const LineRef& line : lines) {
        if (!first) out.push_back(',');
        first = false;
        const Entry& e = *line.entry;
        out += e.line ? e.line->prefix : std::string(" ");
        render_key(out, line);
        out.push_back('=');
        // The item is known to hold a value, because collect_lines passes on nothing else.
        const Value& v = *e.item.value;
        out += v.decor.prefix.value_or(" ");
        render_value_to(out, v);
        out += v.decor.suffix.value_or("");
    }
    // A table built in code ends with a space when it has members, giving { a = 1 }, and is {}
    // when empty. A parsed one keeps its own ending, so adding b to { a = 1 } gives { a = 1, b = 2
    // }.
    out += table.inline_trailing.value_or(lines.empty() ? "" : " ");
    out.push_back('}');
}

void render_value_to(std::string& out, const Value& v) {
    switch (v.kind) {
    case ValueKind::Array: {
        out.push_back('[');
        for (std::size_t i = 0; i < v.elements.size(); ++i) {
            const Value& element = v.elements[i];
            if (i > 0) out.push_back(',');
            out += element.decor.prefix.value_or(i > 0 ? " " : "");
            render_value_to(out, element);
            out += element.decor.suffix.value_or("");
        }
        // The comma is dropped once the last element has gone, because an array holding nothing
        // but a comma is not valid TOML.
        if (v.array_trailing_comma && !v.elements.empty()) out.push_back(',');
        out += v.array_trailing;
        out.push_back(']');
        break;
    }
    case ValueKind::InlineTable:
        render_inline_table(out, *v.table);
        break;
    default:
        out += v.repr;
    }
}

struct HeaderRef {
    const Table* table;
    std::vector<std::string> path;
    bool array;
    std::uint64_t order;
    std::uint64_t sequence;
};

void collect_headers(const Table& table, std::vector<std::string>& path, std::vector<HeaderRef>& out,
                     std::uint64_t& last, std::uint64_t& sequence) {
    auto add = [&](const Table& t, bool array) {
        if (t.position) {
            // A table without a position takes that of the last header met in the walk, plus a
            // rising sequence number that is never zero. If [a] is at 3 and [b] at 7, a new table
            // under a gets order 3 and sequence 1, so it lands after [a] and before [b].
            last = *t.position;
            out.push_back(HeaderRef{&t, path, array, last, 0});
        } else {
            out.push_back(HeaderRef{&t, path, array, last, ++sequence});
        }
    };
    for (const Entry& e : table.entries) {
        if (e.item.is_table()) {
            path.push_back(e.key);
            // A dotted table gets no header since its lines are written in the enclosing section,
            // but the walk still enters it to find headers further down.
            if (!e.item.table->dotted) add(*e.item.table, false);
            collect_headers(*e.item.table, path, out, last, sequence);
            path.pop_back();
        } else if (e.item.is_array_of_tables()) {
            path.push_back(e.key);
            for (const Table& element : e.item.array->tables) {
                add(element, true);
                collect_headers(element, path, out, last, sequence);
            }
            path.pop_back();
        }
    }
}

class Renderer {
  public:
    explicit Renderer(const std::string& eol) : m_eol(eol) {}

    void body(const Table& table) { lines(sorted_lines(table)); }

    void lines(const std::vector<LineRef>& sorted) {
        for (const LineRef& line : sorted) {
            const Entry& e = *line.entry;
            start_line();
            if (e.line) m_out += e.line->prefix;
            render_key(m_out, line);
            m_out.push_back('=');
            const Value& v = *e.item.value;
            m_out += v.decor.prefix.value_or(" ");
            render_value_to(m_out, v);
            m_out += v.decor.suffix.value_or("");
            m_out += e.line ? e.line->eol : m_eol;
        }
    }

    void header(const HeaderRef& ref) {
        const Table& t = *ref.table;
        std::vector<LineRef> body_lines = sorted_lines(t);
        // A table that was only passed through by longer headers is not written unless it has
        // gained lines of its own. For [a.b] alone, a stays implicit and no [a] appears. An array
        // element is written even when empty, because its header is what creates it.
        if (!ref.array && t.implicit && body_lines.empty()) return;
        start_line();
        // A new table is set off from the text before it by a blank line, except at the very start
        // of the output.
        m_out += t.decor.prefix.value_or(m_out.empty() ? "" : m_eol);
        m_out += ref.array ? "[[" : "[";
        // The stored spelling is reused when its names equal the current path. After a rename of
        // this table or one above it they differ, and the header is spelled anew with the
        // document's own line break.
        bool same = t.header_key.size() == ref.path.size();
        for (std::size_t i = 0; same && i < ref.path.size(); ++i) same = t.header_key[i].name == ref.path[i];
        for (std::size_t i = 0; i < ref.path.size(); ++i) {
            if (i > 0) m_out.push_back('.');
            if (same) {
                m_out += t.header_key[i].before;
                m_out += t.header_key[i].repr;
                m_out += t.header_key[i].after;
            } else {
                m_out += key_repr(ref.path[i]);
            }
        }
        m_out += ref.array ? "]]" : "]";
        m_out += t.decor.suffix.value_or("");
        m_out += (t.position && same) ? t.header_eol : m_eol;
        lines(body_lines);
    }

    std::string take() { return std::move(m_out); }
    std::string& out() { return m_out; }

  private:
    // A new line after a last line that had no line break needs one first.
    void start_line() {
        if (!m_out.empty() && m_out.back() != '\n') m_out += m_eol;
    }

    // A reference to the document's line break, so a Renderer must not outlive the Document it
    // renders.
    const std::string& m_eol;
    std::string m_out;
};

} // namespace

// Leaves out the value's own prefix and suffix, which belong to the line around it; the spacing
// inside arrays and inline tables is kept.
std::string render_value(const Value& value) {
    std::string out;
    render_value_to(out, value);
    return out;
}

Document::Document() = default;

// False does not mean invalid: it also covers valid text that the scanner was unsure of. A
// byte-order mark is removed as in parse, so that both judge the same text.
bool scanner_vouches_for(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Table root;
    std::string trailing;
    Scanner scanner(text, Scanner::Mode::Vouch);
    return scanner.run(root, trailing) && scanner.sure();
}

std::optional<Document> Document::parse(std::string_view text, TomlSyntaxError* error) {
    // Editors on Windows often save a byte-order mark; it is no part of the TOML text.
    bool bom = text.starts_with("\xEF\xBB\xBF");
    if (bom) text.remove_prefix(3);
    // Used for lines added later; parsed lines keep the break they came with. One CR LF anywhere
    // selects CR LF, even in a text with mixed breaks.
    const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    auto scan = [&](Scanner& scanner) {
        Document doc;
        doc.m_bom = bom;
        doc.m_eol = eol;
        bool scanned = scanner.run(doc.m_root, doc.m_trailing);
        return scanned ? std::optional<Document>(std::move(doc)) : std::nullopt;
    };
    {
        Scanner vouching(text, Scanner::Mode::Vouch);
        auto doc = scan(vouching);
        if (doc && vouching.sure()) return doc;
    }
    // The validating reader decides whenever the scanner cannot vouch for the text, so the
    // outcome (and every error message) is the one the reader alone would give.
    try {
        (void)::toml::parse(text);
    } catch (const ::toml::parse_error& err) {
        if (error) {
            error->line = err.source().begin.line;
            error->column = err.source().begin.column;
            error->message = std::string(err.description());
        }
        return std::nullopt;
    }
    // Starts again with an empty tree, because the first scanner may have stopped halfway. The
    // reader has accepted the text by now, so doubts no longer matter, but the scanner can still
    // fail on something it cannot represent and then words the error itself.
    Scanner scanner(text, Scanner::Mode::Trust);
    auto doc = scan(scanner);
    if (!doc && error) {
        std::size_t offset = scanner.failure ? scanner.failure->offset : 0;
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        error->line = line;
        error->column = column;
        error->message = scanner.failure ? scanner.failure->message : "invalid TOML";
    }
    return doc;
}

std::string Document::render() const {
    Renderer renderer(m_eol);
    renderer.out().reserve(4096);
    // The root's lines have to come before any header, as a key line after a header would belong
    // to that header's table.
    renderer.body(m_root);
    std::vector<HeaderRef> headers;
    std::vector<std::string> path;
    std::uint64_t last = 0, sequence = 0;
    collect_headers(m_root, path, headers, last, sequence);
    std::stable_sort(headers.begin(), headers.end(), [](const HeaderRef& a, const HeaderRef& b) {
        // Headers with a position have sequence 0, so among equal orders the parsed table comes
        // first and the new ones follow in the order the walk met them.
        return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
    });
    for (const HeaderRef& h : headers) renderer.header(h);
    std::string out = renderer.take();
    // The blank lines and comments after the last content were kept apart from any entry, so they
    // stay at the end even when tables or keys are added before them.
    out += m_trailing;
    if (m_bom) out.insert(0, "\xEF\xBB\xBF");
    return out;
}

} // namespace quvix::live::toml
