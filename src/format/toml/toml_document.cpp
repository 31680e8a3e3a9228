// Parsing keeps two readers apart on purpose: toml++ decides whether the text is valid TOML
// (and words the error), and the scanner below records every byte of the text in the tree
// so that rendering reproduces it. toml++ is slow, so the scanner also checks what it reads
// and skips toml++ for text it can vouch for; whatever it is unsure of goes to toml++, whose
// verdict then stands (see "sureness").

#include "format/toml/toml_document.h"

#include "core/text/unicode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

// toml++ is configured the same way in every file that includes it (its defaults): its inline
// functions must not differ between translation units.
#include <toml++/toml.h>

namespace quvix::live::toml {

// ---- values ------------------------------------------------------------------------------

Item::Item(toml::Table t) : kind(Kind::Table), table(std::move(t)) {}

// ---- copy and destruction ----------------------------------------------------------------
//
// Both keep their own work list: a recursive copy or destructor would overflow the stack on
// a tree nested as deep as a program may build one.

namespace {

struct CopyJob {
    const Table* from_table = nullptr;
    Table* to_table = nullptr;
    const Value* from_value = nullptr;
    Value* to_value = nullptr;
};

// Copies one node; its children are created empty and queued, so no copy constructor of a
// nested node ever runs here. Children are placed before they are queued, so the pointers
// in the queue stay valid.
void copy_node(const Table& from, Table& to, std::vector<CopyJob>& jobs) {
    to.is_inline = from.is_inline;
    to.implicit = from.implicit;
    to.dotted = from.dotted;
    to.position = from.position;
    to.decor = from.decor;
    to.header_key = from.header_key;
    to.header_eol = from.header_eol;
    to.inline_trailing = from.inline_trailing;
    to.remnants = from.remnants;
    to.header_remnants = from.header_remnants;
    to.index.clear();
    to.indexed = 0;
    to.entries.clear();
    to.entries.reserve(from.entries.size());
    for (const Entry& e : from.entries) {
        Entry copy{e.key, Item(), e.line};
        copy.item.kind = e.item.kind;
        if (e.item.value) {
            copy.item.value = Box<Value>(Value());
            jobs.push_back(CopyJob{nullptr, nullptr, e.item.value.get(), copy.item.value.get()});
        }
        if (e.item.table) {
            copy.item.table = Box<Table>(Table());
            jobs.push_back(CopyJob{e.item.table.get(), copy.item.table.get(), nullptr, nullptr});
        }
        if (e.item.array) {
            copy.item.array = Box<ArrayOfTables>(ArrayOfTables{});
            auto& tables = copy.item.array->tables;
            tables.resize(e.item.array->tables.size());
            for (std::size_t i = 0; i < tables.size(); ++i)
                jobs.push_back(CopyJob{&e.item.array->tables[i], &tables[i], nullptr, nullptr});
        }
        to.entries.push_back(std::move(copy));
    }
}

void copy_node(const Value& from, Value& to, std::vector<CopyJob>& jobs) {
    to.kind = from.kind;
    to.repr = from.repr;
    to.array_trailing = from.array_trailing;
    to.array_trailing_comma = from.array_trailing_comma;
    to.decor = from.decor;
    to.elements.clear();
    to.elements.resize(from.elements.size());
    for (std::size_t i = 0; i < to.elements.size(); ++i)
        jobs.push_back(CopyJob{nullptr, nullptr, &from.elements[i], &to.elements[i]});
    to.table.reset();
    if (from.table) {
        to.table = Box<Table>(Table());
        jobs.push_back(CopyJob{from.table.get(), to.table.get(), nullptr, nullptr});
    }
}

void run_copy(std::vector<CopyJob>& jobs) {
    while (!jobs.empty()) {
        CopyJob job = jobs.back();
        jobs.pop_back();
        if (job.from_table)
            copy_node(*job.from_table, *job.to_table, jobs);
        else
            copy_node(*job.from_value, *job.to_value, jobs);
    }
}

// Children detached from their parents, to be destroyed one level at a time.
struct Scrap {
    std::vector<Table> tables;
    std::vector<Value> values;
};

bool has_children(const Value& v) { return !v.elements.empty() || v.table; }

// Only nested values are moved to the scrap; scalars die where they are.
void detach(Value& v, Scrap& scrap) {
    for (Value& element : v.elements)
        if (has_children(element)) scrap.values.push_back(std::move(element));
    v.elements.clear();
    if (v.table) {
        scrap.tables.push_back(std::move(*v.table));
        v.table.reset();
    }
}

void detach(Table& t, Scrap& scrap) {
    for (Entry& e : t.entries) {
        if (e.item.value && has_children(*e.item.value)) {
            scrap.values.push_back(std::move(*e.item.value));
            e.item.value.reset();
        }
        if (e.item.table) {
            scrap.tables.push_back(std::move(*e.item.table));
            e.item.table.reset();
        }
        if (e.item.array) {
            for (Table& element : e.item.array->tables) scrap.tables.push_back(std::move(element));
            e.item.array.reset();
        }
    }
}

void clear_scrap(Scrap& scrap) {
    while (!scrap.tables.empty() || !scrap.values.empty()) {
        if (!scrap.tables.empty()) {
            Table t = std::move(scrap.tables.back());
            scrap.tables.pop_back();
            detach(t, scrap);
        } else {
            Value v = std::move(scrap.values.back());
            scrap.values.pop_back();
            detach(v, scrap);
        }
    }
}

bool has_children(const Table& t) {
    return std::any_of(t.entries.begin(), t.entries.end(), [](const Entry& e) {
        return (e.item.value && has_children(*e.item.value)) || e.item.table || e.item.array;
    });
}

} // namespace

Value::Value(const Value& other) {
    std::vector<CopyJob> jobs;
    copy_node(other, *this, jobs);
    run_copy(jobs);
}

Value& Value::operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
}

Value::~Value() {
    // Scalars and flat arrays are the common case and need no work list.
    if (!table && std::none_of(elements.begin(), elements.end(), [](const Value& e) { return has_children(e); }))
        return;
    Scrap scrap;
    detach(*this, scrap);
    clear_scrap(scrap);
}

Table::Table(const Table& other) {
    std::vector<CopyJob> jobs;
    copy_node(other, *this, jobs);
    run_copy(jobs);
}

Table& Table::operator=(const Table& other) {
    if (this != &other) *this = Table(other);
    return *this;
}

Table::~Table() {
    if (!has_children(*this)) return;
    Scrap scrap;
    detach(*this, scrap);
    clear_scrap(scrap);
}

Table* Item::table_like() const {
    if (kind == Kind::Table) return table.get();
    if (kind == Kind::Value && value->kind == ValueKind::InlineTable) return value->table.get();
    return nullptr;
}

std::string quote_basic_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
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

static constexpr bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The end of the bare key starting at `from`: a table lookup per byte, for the readers' loops.
static std::size_t bare_key_end(std::string_view text, std::size_t from) {
    static constexpr auto kBare = [] {
        std::array<bool, 256> bare{};
        for (int c = 0; c < 256; ++c) bare[c] = is_bare_key_char(static_cast<char>(c));
        return bare;
    }();
    const char* p = text.data();
    while (from < text.size() && kBare[static_cast<unsigned char>(p[from])]) ++from;
    return from;
}

std::string key_repr(std::string_view name) {
    if (!name.empty() && std::all_of(name.begin(), name.end(), is_bare_key_char)) return std::string(name);
    return quote_basic_string(name);
}

Value Value::string(std::string_view text) { return raw(ValueKind::String, quote_basic_string(text)); }

Value Value::integer(std::int64_t number) { return raw(ValueKind::Integer, std::to_string(number)); }

Value Value::floating(double number) {
    if (std::isnan(number)) return raw(ValueKind::Float, "nan");
    if (std::isinf(number)) return raw(ValueKind::Float, number < 0 ? "-inf" : "inf");
    std::string text = fmt::format("{}", number);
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
    table.is_inline = true;
    table.position.reset();
    v.table = Box<Table>(std::move(table));
    return v;
}

Value Value::raw(ValueKind kind, std::string repr) {
    Value v;
    v.kind = kind;
    v.repr = std::move(repr);
    return v;
}

// Decodes a string spelling of any of the four kinds (also used for quoted keys).
static std::string decode_string_repr(std::string_view repr) {
    const bool literal = repr.front() == '\'';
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
        if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<double> Value::as_float() const {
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

static std::optional<std::size_t> lookup(const Table& t, std::string_view key) {
    if (t.entries.size() < kIndexThreshold) {
        for (std::size_t i = 0; i < t.entries.size(); ++i)
            if (t.entries[i].key == key) return i;
        return std::nullopt;
    }
    auto extend = [&] {
        for (; t.indexed < t.entries.size(); ++t.indexed) t.index[t.entries[t.indexed].key] = t.indexed;
    };
    if (t.indexed > t.entries.size()) {
        t.index.clear();
        t.indexed = 0;
    }
    extend();
    auto it = t.index.find(std::string(key));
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
    if (Entry* e = find(key)) {
        // A key line stays only while the key holds a value.
        if (!(e->item.is_value() && item.is_value())) release_lines(*e, *this);
        e->item = std::move(item);
        return *e;
    }
    entries.push_back(Entry{std::move(key), std::move(item), std::nullopt});
    return entries.back();
}

namespace {

// The whole comment and blank lines of a prefix, without the indentation of the line it
// leads to.
std::string_view leading_lines(std::string_view prefix) {
    std::size_t end = prefix.rfind('\n');
    return end == std::string_view::npos ? std::string_view() : prefix.substr(0, end + 1);
}

void keep(std::vector<Remnant>& out, std::uint64_t position, std::string_view prefix) {
    std::string_view text = leading_lines(prefix);
    if (!text.empty()) out.push_back(Remnant{position, std::string(text)});
}

} // namespace

// Lines of dotted tables belong to the section they were written in, so their remnants stay
// in that section; a standard table's section goes with it, so what stood in it joins the
// flow of headers.
void release_lines(Entry& removed, Table& host) {
    std::optional<LineInfo> own_line = std::move(removed.line);
    removed.line.reset();
    if (host.is_inline) return; // inline tables hold neither comments nor line breaks
    struct Job {
        const Table* table;
        std::vector<Remnant>* lines;
    };
    std::vector<Job> jobs;
    auto add_item = [&](const Item& item, const LineInfo* line, std::vector<Remnant>& lines) {
        if (item.is_value() && line) keep(lines, line->position, line->prefix);
        if (item.is_table() && item.table)
            jobs.push_back(Job{item.table.get(), item.table->dotted ? &lines : &host.header_remnants});
        if (item.is_array_of_tables() && item.array)
            for (const Table& element : item.array->tables) jobs.push_back(Job{&element, &host.header_remnants});
    };
    add_item(removed.item, own_line ? &*own_line : nullptr, host.remnants);
    while (!jobs.empty()) {
        Job job = jobs.back();
        jobs.pop_back();
        const Table& t = *job.table;
        if (!t.dotted && t.position && t.decor.prefix) keep(host.header_remnants, *t.position, *t.decor.prefix);
        std::vector<Remnant>& lines = t.dotted ? *job.lines : host.header_remnants;
        lines.insert(lines.end(), t.remnants.begin(), t.remnants.end());
        host.header_remnants.insert(host.header_remnants.end(), t.header_remnants.begin(), t.header_remnants.end());
        if (t.is_inline) continue;
        for (const Entry& e : t.entries) add_item(e.item, e.line ? &*e.line : nullptr, lines);
    }
}

bool Table::remove(std::string_view key) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries.end()) return false;
    release_lines(*it, *this);
    entries.erase(it);
    index.clear();
    indexed = 0;
    return true;
}

std::size_t Table::remove_if(const std::function<bool(const Entry&)>& doomed) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (doomed(entries[i])) {
            release_lines(entries[i], *this);
            continue;
        }
        if (kept != i) entries[kept] = std::move(entries[i]);
        ++kept;
    }
    std::size_t removed = entries.size() - kept;
    if (removed == 0) return 0;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    index.clear();
    indexed = 0;
    return removed;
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
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
            // A byte below 0x20, a byte of 0x7F, or a byte with its high bit set.
            std::uint64_t low = (w - ones * 0x20) & ~w & highs;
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
    // A loop rather than find_first_of, which calls memchr once per character.
    if (!multi && std::any_of(body.begin(), body.end(), [](char c) { return c == '\r' || c == '\n'; })) return false;
    if (q == '\'') return true;
    return sure_escapes(body, multi);
}

// Digits with single underscores between them; counts the digits.
bool digit_run(std::string_view s, bool (*digit)(char), std::size_t& count) {
    count = 0;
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
    if (fraction[0] != '.' || fraction.size() < 2 || fraction.size() > 10) return false;
    return std::all_of(fraction.begin() + 1, fraction.end(), is_digit);
}

// YYYY-MM-DD; the days a month may lack are left to the reader.
bool sure_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    if (!std::all_of(s.begin(), s.begin() + 4, is_digit)) return false;
    return two_digits(s, 5, 12) && s.substr(5, 2) != "00" && two_digits(s, 8, 28) && s.substr(8, 2) != "00";
}

bool sure_datetime(std::string_view s) {
    if (s.size() >= 3 && s[2] == ':') return sure_time(s);
    if (s.size() == 10) return sure_date(s);
    if (s.size() < 19 || !sure_date(s.substr(0, 10)) || (s[10] != 'T' && s[10] != ' ')) return false;
    std::string_view time = s.substr(11);
    if (time.back() == 'Z') return sure_time(time.substr(0, time.size() - 1));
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
    if (s.starts_with("0x")) return digit_run(s.substr(2), is_hex_digit, count) && count <= 15;
    if (s.starts_with("0o")) return digit_run(s.substr(2), oct, count) && count <= 20;
    if (s.starts_with("0b")) return digit_run(s.substr(2), bin, count) && count <= 62;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    std::size_t int_end = s.find_first_of(".eE");
    std::string_view int_part = s.substr(0, int_end);
    std::size_t int_digits = 0;
    if (!digit_run(int_part, is_digit, int_digits)) return false;
    if (int_part.size() > 1 && int_part[0] == '0') return false;
    if (int_end == std::string_view::npos) return int_digits <= 18;
    std::string_view rest = s.substr(int_end);
    std::size_t frac_digits = 0;
    if (rest[0] == '.') {
        std::size_t frac_end = rest.find_first_of("eE");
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
    return exponent <= 250;
}

// A scalar token other than a string.
bool sure_scalar(std::string_view token) {
    if (token.empty() || token.size() > 64) return false;
    if (token == "true" || token == "false") return true;
    std::string_view unsigned_token = token;
    if (token[0] == '+' || token[0] == '-') unsigned_token.remove_prefix(1);
    if (unsigned_token == "inf" || unsigned_token == "nan") return true;
    if (token.size() >= 8 && (token[2] == ':' || token[4] == '-')) return sure_datetime(token);
    return sure_number(token);
}

} // namespace

// ---- scanner -----------------------------------------------------------------------------

namespace {

struct ScanFailure {
    std::size_t offset;
    std::string message;
    bool too_deep = false; // nesting past kMaxNesting, which the validating reader must not see
};

class Scanner {
  public:
    // A scanner that may vouch gives up as soon as it cannot: the validating reader then
    // decides, and a text it accepts is scanned again by a trusting scanner. So nothing is
    // built from text past a point the reader would refuse.
    // A measuring scanner builds nothing: it reads the syntax and the nesting, to make sure
    // that the validating reader (which recurses as deep as the text nests) is only handed
    // text nested within kMaxNesting.
    enum class Mode : std::uint8_t { Vouch, Trust, Measure };

    Scanner(std::string_view text, Mode mode)
        : m_text(text), m_vouch(mode == Mode::Vouch), m_build(mode != Mode::Measure),
          m_sure(m_vouch && plain_text(text)) {}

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
    std::uint64_t m_position = 1;
    bool m_vouch;
    bool m_build;
    bool m_sure;
    int m_depth = 0;        // arrays and inline tables open around the current value
    int m_key_depth = 0;    // tables around the current value: section and dotted key segments
    int m_section_depth = 0;
    int m_inline_depth = 0; // inline tables among them
    // Tables made by dotted keys of the current section (header or inline table): only
    // these may take more dotted keys; reaching any other table by a dotted key is left
    // to the validating reader.
    std::unordered_set<const Table*> m_open_dotted;

    void doubt() { m_sure = false; }
    bool gave_up() const { return m_vouch && !m_sure; }
    // Inside an inline table TOML 1.0 allows neither line breaks nor comments.
    void inline_space(std::string_view run) {
        if (m_inline_depth > 0 && run.find_first_of("\n#") != std::string_view::npos) doubt();
    }

    bool at_end() const { return m_pos >= m_text.size(); }
    char peek(std::size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0'; }
    bool fail(std::string message) {
        if (!failure) failure = ScanFailure{m_pos, std::move(message)};
        return false;
    }
    bool fail_deep(std::string message) {
        if (!failure) failure = ScanFailure{m_pos, std::move(message), true};
        return false;
    }
    bool too_deep(std::size_t key_parts) const {
        return m_key_depth + m_depth + static_cast<int>(std::min<std::size_t>(key_parts, kMaxNesting + 1)) >
               kMaxNesting;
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
                m_pos = bare_key_end(m_text, m_pos);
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
        if (m_sure && host.find(name)) doubt();
    }

    bool key_value_line(Table& table, std::string prefix) {
        std::size_t start = m_pos;
        auto parts = key(false);
        if (!parts) return false;
        m_key_depth = m_section_depth;
        if (too_deep(parts->size())) {
            m_pos = start;
            return fail_deep("keys nested too deeply");
        }
        m_key_depth += static_cast<int>(parts->size());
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
        if (!m_build) return true;
        Table* host = enter_dotted(&table, *parts);
        if (!host) return fail("dotted key runs into a value");
        LineInfo line{std::move(prefix), std::move(*parts), std::move(*eol), m_position++};
        std::string name = line.key.back().name;
        check_new_key(*host, name);
        host->entries.push_back(Entry{std::move(name), Item(std::move(v)), std::move(line)});
        return true;
    }

    Table* header(Table& root, std::string prefix) {
        m_open_dotted.clear();
        bool array = peek(1) == '[';
        std::size_t start = m_pos;
        m_pos += array ? 2 : 1;
        auto parts = key(true);
        if (!parts) return nullptr;
        m_key_depth = 0;
        if (too_deep(parts->size())) {
            m_pos = start;
            fail_deep("keys nested too deeply");
            return nullptr;
        }
        m_section_depth = static_cast<int>(parts->size());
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
        if (!m_build) return &root;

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
        target->header_key = std::move(*parts);
        target->header_eol = std::move(*eol);
        return target;
    }

    bool string_value(Value& v) {
        std::size_t start = m_pos;
        char q = peek();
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
            element.decor.suffix = std::string();
            v.elements.push_back(std::move(element));
            v.array_trailing_comma = false;
            v.array_trailing = std::move(after);
            return true;
        }
    }

    bool inline_table_value(Value& v) {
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
            std::size_t start = m_pos;
            auto parts = key(false);
            if (!parts) return false;
            if (too_deep(parts->size())) {
                m_pos = start;
                return fail_deep("keys nested too deeply");
            }
            if (peek() != '=') return fail("expected '='");
            ++m_pos;
            Value member;
            member.decor.prefix = take_array_space();
            inline_space(*member.decor.prefix);
            m_key_depth += static_cast<int>(parts->size());
            bool ok = value(member);
            m_key_depth -= static_cast<int>(parts->size());
            if (!ok) return false;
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
            if (!m_build) {
                if (!more) break;
                run = take_array_space();
                inline_space(run);
                continue;
            }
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
        if (too_deep(1)) return fail_deep("values nested too deeply");
        if (gave_up()) return false;
        switch (peek()) {
        case '"':
        case '\'':
            return string_value(v);
        case '[': {
            if (++m_depth > 64) doubt();
            bool ok = array_value(v);
            --m_depth;
            return ok;
        }
        case '{': {
            if (++m_depth > 64) doubt();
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

// ---- checker -----------------------------------------------------------------------------
//
// The vouching scanner's verdict without the tree: the same reading and the same checks,
// with the keys kept in a flat table of (parent, name) instead of documents. Rendered text
// is held to it before it is written, at a fraction of the cost of a second parse. Whatever
// the checker is unsure of goes to a full parse, as with the scanner.

class KeyRegistry {
  public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    enum class Kind : std::uint8_t { Table, Value, Array };
    struct Node {
        Kind kind = Kind::Table;
        bool implicit = false;
        bool dotted = false;
        std::uint32_t open = 0;     // the section whose dotted keys made it (0: none)
        std::uint32_t last = kNone; // arrays of tables: the last element
    };

    explicit KeyRegistry(std::size_t expected) {
        std::size_t size = 64;
        while (size < expected * 2) size *= 2;
        m_slots.resize(size);
        m_nodes.reserve(expected + 1);
        m_nodes.push_back(Node{}); // the root
    }

    std::uint32_t find(std::uint32_t parent, std::string_view name) const {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash(parent, name) & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.id == kNone) return kNone;
            if (slot.parent == parent && slot.name == name) return slot.id;
        }
    }

    // The name must outlive the registry.
    std::uint32_t add(std::uint32_t parent, std::string_view name, Node node) {
        if ((m_used + 1) * 2 > m_slots.size()) grow();
        std::uint32_t id = add_unnamed(node);
        place(Slot{parent, id, name});
        ++m_used;
        return id;
    }

    // Adds the name unless the parent has it already (then none): one hash and one probe
    // where find() and add() would take two.
    std::uint32_t add_new(std::uint32_t parent, std::string_view name, Node node) {
        if ((m_used + 1) * 2 > m_slots.size()) grow();
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = hash(parent, name) & mask;
        for (; m_slots[i].id != kNone; i = (i + 1) & mask)
            if (m_slots[i].parent == parent && m_slots[i].name == name) return kNone;
        std::uint32_t id = add_unnamed(node);
        m_slots[i] = Slot{parent, id, name};
        ++m_used;
        return id;
    }

    std::uint32_t add_unnamed(Node node) {
        m_nodes.push_back(node);
        return static_cast<std::uint32_t>(m_nodes.size() - 1);
    }

    Node& operator[](std::uint32_t id) { return m_nodes[id]; }

  private:
    struct Slot {
        std::uint32_t parent = kNone;
        std::uint32_t id = kNone;
        std::string_view name;
    };

    // FNV-1a, inline: keys are short, and a library call per lookup showed in the profile.
    static std::size_t hash(std::uint32_t parent, std::string_view name) {
        std::uint64_t h = 0xCBF29CE484222325ULL ^ (std::uint64_t(parent) * 0x9E3779B97F4A7C15ULL);
        for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

    void place(const Slot& slot) {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = hash(slot.parent, slot.name) & mask;
        while (m_slots[i].id != kNone) i = (i + 1) & mask;
        m_slots[i] = slot;
    }

    void grow() {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        for (const Slot& slot : old)
            if (slot.id != kNone) place(slot);
    }

    std::vector<Slot> m_slots;
    std::vector<Node> m_nodes;
    std::size_t m_used = 0;
};

class Checker {
  public:
    explicit Checker(std::string_view text) : m_text(text), m_keys(text.size() / 24) {}

    // True exactly when the vouching scanner would vouch for the text.
    bool sure() {
        if (!m_target && !plain_text(m_text)) return false;
        std::uint32_t section = 0; // the root
        while (true) {
            skip_blank_lines();
            if (at_end()) return true;
            if (peek() == '[') {
                section = header();
                if (section == KeyRegistry::kNone) return false;
            } else if (!key_value_line(section)) {
                return false;
            }
            if (m_found) return true;
        }
    }

    // Where the value of the key at `path` is written, in text the checker vouched for:
    // [begin, end) of the value on its `key = value` line in a standard table's section.
    // None when the key is written any other way (inside an inline table, under an array of
    // tables) or not at all. Checks nothing on the way, and stops at the key: a valid text
    // writes each key once.
    static std::optional<std::pair<std::size_t, std::size_t>> locate(std::string_view text,
                                                                     const std::vector<std::string>& path) {
        Checker finder(text, path);
        if (!finder.sure()) return std::nullopt;
        return finder.m_found;
    }

  private:
    using Kind = KeyRegistry::Kind;
    using Node = KeyRegistry::Node;
    static constexpr std::uint32_t kNone = KeyRegistry::kNone;

    Checker(std::string_view text, const std::vector<std::string>& target)
        : m_text(text), m_keys(0), m_target(&target) {}

    std::string_view m_text;
    std::size_t m_pos = 0;
    KeyRegistry m_keys;
    // Locating (the text is known valid): the key sought, the names of the current section's
    // header (none in or under an array of tables, which names alone do not reach), the
    // arrays of tables met so far, and where the sought value was found.
    const std::vector<std::string>* m_target = nullptr;
    std::vector<std::string_view> m_section_path;
    bool m_section_named = true;
    std::vector<std::vector<std::string_view>> m_arrays;
    std::optional<std::pair<std::size_t, std::size_t>> m_found;
    std::uint32_t m_section = 1; // numbers the sections, so that "open" needs no clearing
    int m_depth = 0;
    int m_inline_depth = 0;
    std::size_t m_section_depth = 0;
    std::size_t m_key_depth = 0; // as the scanner counts it
    std::vector<std::string_view> m_parts;
    std::deque<std::string> m_decoded; // quoted keys, decoded; a deque keeps them in place

    bool at_end() const { return m_pos >= m_text.size(); }
    char peek(std::size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0'; }

    void skip_spaces() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) ++m_pos;
    }
    void skip_comment() {
        if (peek() != '#') return;
        while (!at_end() && peek() != '\n' && !(peek() == '\r' && peek(1) == '\n')) ++m_pos;
    }
    void skip_blank_lines() {
        while (true) {
            std::size_t line_start = m_pos;
            skip_spaces();
            skip_comment();
            if (peek() == '\n') {
                ++m_pos;
                continue;
            }
            if (peek() == '\r' && peek(1) == '\n') {
                m_pos += 2;
                continue;
            }
            if (at_end()) return;
            m_pos = line_start;
            skip_spaces();
            return;
        }
    }
    // Whitespace, comments and line breaks; inside an inline table only spaces are sure.
    bool skip_array_space() {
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
        return m_inline_depth == 0 || m_text.substr(start, m_pos - start).find_first_of("\n#") == std::string_view::npos;
    }
    bool eol() {
        if (at_end()) return true;
        if (peek() == '\n') {
            ++m_pos;
            return true;
        }
        if (peek() == '\r' && peek(1) == '\n') {
            m_pos += 2;
            return true;
        }
        return false;
    }

    // Reads a key into m_parts.
    bool key(bool leading_space) {
        m_parts.clear();
        while (true) {
            if (leading_space || !m_parts.empty()) skip_spaces();
            std::size_t start = m_pos;
            char c = peek();
            if (c == '"' || c == '\'') {
                ++m_pos;
                while (!at_end() && peek() != c) {
                    if (c == '"' && peek() == '\\') ++m_pos;
                    ++m_pos;
                }
                if (at_end()) return false;
                ++m_pos;
                std::string_view repr = m_text.substr(start, m_pos - start);
                if (!m_target && !sure_string(repr, false)) return false;
                m_decoded.push_back(decode_string_repr(repr));
                if (!m_target && m_decoded.back().empty()) return false;
                m_parts.push_back(m_decoded.back());
            } else {
                m_pos = bare_key_end(m_text, m_pos);
                if (m_pos == start) return false;
                m_parts.push_back(m_text.substr(start, m_pos - start));
            }
            skip_spaces();
            if (peek() != '.') return true;
            ++m_pos;
        }
    }

    // The table a dotted key's leading parts lead to (created as needed), or none.
    std::uint32_t enter_dotted(std::uint32_t table) {
        for (std::size_t i = 0; i + 1 < m_parts.size(); ++i) {
            std::uint32_t next = m_keys.find(table, m_parts[i]);
            if (next == kNone) {
                Node node;
                node.dotted = true;
                node.open = m_section;
                next = m_keys.add(table, m_parts[i], node);
            } else if (m_keys[next].open != m_section) {
                return kNone;
            }
            table = next;
        }
        return table;
    }

    // Defines the last part of m_parts as a value in the table the leading parts lead to.
    bool define(std::uint32_t table) {
        if (m_target) return true;
        std::uint32_t host = enter_dotted(table);
        if (host == kNone) return false;
        Node node;
        node.kind = Kind::Value;
        return m_keys.add_new(host, m_parts.back(), node) != kNone;
    }

    bool key_value_line(std::uint32_t section) {
        if (!key(false)) return false;
        if (m_section_depth + m_parts.size() > std::size_t(kMaxNesting)) return false;
        m_key_depth = m_section_depth + m_parts.size();
        if (!define(section)) return false;
        if (peek() != '=') return false;
        ++m_pos;
        skip_spaces();
        const std::size_t value_start = m_pos;
        const bool sought = m_target && is_target(); // before value() reads an inline table's keys
        if (!value()) return false;
        if (sought) m_found.emplace(value_start, m_pos);
        skip_spaces();
        skip_comment();
        return eol();
    }

    std::uint32_t header() {
        ++m_section;
        bool array = peek(1) == '[';
        m_pos += array ? 2 : 1;
        if (!key(true) || m_parts.size() > std::size_t(kMaxNesting)) return kNone;
        if (array ? !(peek() == ']' && peek(1) == ']') : peek() != ']') return kNone;
        m_pos += array ? 2 : 1;
        skip_spaces();
        skip_comment();
        if (!eol()) return kNone;
        m_section_depth = m_parts.size();
        if (m_target) {
            m_section_path = m_parts;
            m_section_named = !array && std::none_of(m_arrays.begin(), m_arrays.end(), [&](const auto& a) {
                return a.size() <= m_parts.size() && std::equal(a.begin(), a.end(), m_parts.begin());
            });
            if (array) m_arrays.push_back(m_parts);
            return 0;
        }
        std::uint32_t table = 0;
        for (std::size_t i = 0; i + 1 < m_parts.size(); ++i) {
            std::uint32_t next = m_keys.find(table, m_parts[i]);
            if (next == kNone) {
                Node node;
                node.implicit = true;
                next = m_keys.add(table, m_parts[i], node);
            }
            Node& n = m_keys[next];
            if (n.kind == Kind::Array && n.last != kNone)
                table = n.last;
            else if (n.kind == Kind::Table && !n.dotted)
                table = next;
            else
                return kNone;
        }
        std::string_view last = m_parts.back();
        std::uint32_t found = m_keys.find(table, last);
        if (array) {
            if (found == kNone) {
                Node node;
                node.kind = Kind::Array;
                found = m_keys.add(table, last, node);
            }
            if (m_keys[found].kind != Kind::Array) return kNone;
            std::uint32_t element = m_keys.add_unnamed(Node{});
            m_keys[found].last = element;
            return element;
        }
        if (found == kNone) return m_keys.add(table, last, Node{});
        Node& n = m_keys[found];
        if (n.kind != Kind::Table || !n.implicit || n.dotted) return kNone;
        n.implicit = false;
        return found;
    }

    bool value() {
        if (m_key_depth + std::size_t(m_depth) + 1 > std::size_t(kMaxNesting)) return false;
        switch (peek()) {
        case '"':
        case '\'':
            return string_value();
        case '[': {
            if (++m_depth > 64) return false;
            bool ok = array_value();
            --m_depth;
            return ok;
        }
        case '{': {
            if (++m_depth > 64) return false;
            ++m_inline_depth;
            bool ok = inline_table_value();
            --m_inline_depth;
            --m_depth;
            return ok;
        }
        default:
            return scalar_value();
        }
    }

    bool string_value() {
        std::size_t start = m_pos;
        char q = peek();
        if (peek(1) == q && peek(2) == q) {
            m_pos += 3;
            while (!at_end()) {
                if (q == '"' && peek() == '\\') {
                    m_pos += 2;
                    continue;
                }
                if (peek() == q && peek(1) == q && peek(2) == q) {
                    m_pos += 3;
                    for (int extra = 0; extra < 2 && peek() == q; ++extra) ++m_pos;
                    if (peek() == q) return false;
                    return m_target || sure_string(m_text.substr(start, m_pos - start), true);
                }
                ++m_pos;
            }
            return false;
        }
        ++m_pos;
        while (!at_end() && peek() != q) {
            if (q == '"' && peek() == '\\') ++m_pos;
            ++m_pos;
        }
        if (at_end()) return false;
        ++m_pos;
        return m_target || sure_string(m_text.substr(start, m_pos - start), false);
    }

    bool scalar_value() {
        auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
        std::size_t start = m_pos;
        auto stop = [](char c) {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#' ||
                   c == '\0';
        };
        while (!at_end() && !stop(peek())) ++m_pos;
        std::string_view token = m_text.substr(start, m_pos - start);
        bool is_date = token.size() == 10 && is_digit(token[0]) && token[4] == '-' && token[7] == '-';
        if (is_date && peek() == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':') {
            ++m_pos;
            while (!at_end() && !stop(peek())) ++m_pos;
            token = m_text.substr(start, m_pos - start);
        }
        return !token.empty() && (m_target || sure_scalar(token));
    }

    bool array_value() {
        ++m_pos; // '['
        while (true) {
            if (!skip_array_space()) return false;
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            if (!value() || !skip_array_space()) return false;
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() != ']') return false;
            ++m_pos;
            return true;
        }
    }

    // The key just read, within the current section, is the one sought.
    bool is_target() const {
        const auto& target = *m_target;
        if (!m_section_named || m_section_path.size() + m_parts.size() != target.size()) return false;
        for (std::size_t i = 0; i < target.size(); ++i) {
            std::string_view part = i < m_section_path.size() ? m_section_path[i] : m_parts[i - m_section_path.size()];
            if (part != target[i]) return false;
        }
        return true;
    }

    bool inline_table_value() {
        ++m_pos; // '{'
        std::uint32_t table = m_target ? 0 : m_keys.add_unnamed(Node{});
        if (!skip_array_space()) return false;
        if (peek() == '}') {
            ++m_pos;
            return true;
        }
        while (true) {
            if (!key(false)) return false;
            const std::size_t parts = m_parts.size();
            if (m_key_depth + std::size_t(m_depth) + parts > std::size_t(kMaxNesting) || !define(table)) return false;
            if (peek() != '=') return false;
            ++m_pos;
            if (!skip_array_space()) return false;
            m_key_depth += parts;
            bool ok = value();
            m_key_depth -= parts;
            if (!ok || !skip_array_space()) return false;
            bool more = peek() == ',';
            if (!more && peek() != '}') return false;
            ++m_pos;
            if (!more) return true;
            if (!skip_array_space()) return false;
        }
    }
};

// ---- renderer ----------------------------------------------------------------------------
//
// Rendering walks the tree with explicit stacks, and the path of a table is a chain of nodes
// linked to their parents rather than a copied list: a path is spelled out only for a line
// or header that is written, so the work stays linear in the size of the text however deep
// the tree is.

struct PathNode {
    const std::string* key;
    std::size_t parent;
    std::size_t depth;
};

constexpr std::size_t kNoNode = std::numeric_limits<std::size_t>::max();
constexpr std::uint64_t kNewLine = std::numeric_limits<std::uint64_t>::max();

struct LineRef {
    std::uint64_t position;
    const Entry* entry;         // a key line, or
    const std::string* remnant; // the comment and blank lines a removed one left
    std::size_t node;           // dotted path from the host table to the entry's table
};

class Paths {
  public:
    std::size_t add(const std::string& key, std::size_t parent) {
        m_nodes.push_back(PathNode{&key, parent, depth(parent) + 1});
        return m_nodes.size() - 1;
    }
    std::size_t depth(std::size_t node) const { return node == kNoNode ? 0 : m_nodes[node].depth; }
    // The keys from the top down.
    void spell(std::size_t node, std::vector<const std::string*>& out) const {
        out.clear();
        for (; node != kNoNode; node = m_nodes[node].parent) out.push_back(m_nodes[node].key);
        std::reverse(out.begin(), out.end());
    }
    // True when the key parts name the node's path followed by `last`.
    bool matches(const std::vector<KeyPart>& parts, std::size_t node, const std::string& last) const {
        if (parts.size() != depth(node) + 1 || parts.back().name != last) return false;
        for (std::size_t i = parts.size() - 1; i-- > 0; node = m_nodes[node].parent)
            if (parts[i].name != *m_nodes[node].key) return false;
        return true;
    }

  private:
    std::vector<PathNode> m_nodes;
};

// The lines a table's section holds: its own and those of the dotted tables below it, with
// the remnants of removed ones, in the order they are written.
void sorted_lines(const Table& table, Paths& paths, std::vector<LineRef>& out) {
    out.clear();
    out.reserve(table.entries.size() + table.remnants.size());
    struct Frame {
        const Table* table;
        std::size_t next;
        std::size_t node;
    };
    std::vector<Frame> stack{{&table, 0, kNoNode}};
    for (const Remnant& r : table.remnants) out.push_back(LineRef{r.position, nullptr, &r.text, kNoNode});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.table->entries.size()) {
            stack.pop_back();
            continue;
        }
        const Table& host = *frame.table;
        const std::size_t node = frame.node;
        const Entry& e = host.entries[frame.next++];
        const Table* dotted = nullptr;
        if (e.item.is_value()) {
            const Value& v = *e.item.value;
            if (v.kind == ValueKind::InlineTable && v.table->dotted && host.is_inline)
                dotted = v.table.get();
            else
                out.push_back(LineRef{e.line ? e.line->position : kNewLine, &e, nullptr, node});
        } else if (e.item.is_table() && e.item.table->dotted) {
            dotted = e.item.table.get();
        }
        if (!dotted) continue;
        std::size_t child = paths.add(e.key, node);
        for (const Remnant& r : dotted->remnants) out.push_back(LineRef{r.position, nullptr, &r.text, child});
        stack.push_back(Frame{dotted, 0, child});
    }
    auto before = [](const LineRef& a, const LineRef& b) { return a.position < b.position; };
    // Parsed tables are almost always in order already.
    if (!std::is_sorted(out.begin(), out.end(), before)) std::stable_sort(out.begin(), out.end(), before);
}

bool has_key_lines(const std::vector<LineRef>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const LineRef& l) { return l.entry != nullptr; });
}

// A prefix whose first line is blank: it separates what it leads from what precedes it.
bool starts_blank(std::string_view prefix) {
    std::size_t end = prefix.find('\n');
    if (end == std::string_view::npos) return false;
    return prefix.substr(0, end).find_first_not_of(" \t\r") == std::string_view::npos;
}

// Drops the blank lines at the end of a run of whole lines.
void trim_blank_tail(std::string& text) {
    while (!text.empty()) {
        std::size_t end = text.size() - 1; // the line break of the last line
        std::size_t start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        if (std::string_view(text).substr(start, end - start).find_first_not_of(" \t\r") != std::string_view::npos)
            return;
        text.resize(start);
    }
}

class Writer {
  public:
    Writer(std::string& out, Paths& paths) : m_out(out), m_paths(paths) {}

    void key(const LineRef& line) {
        const Entry& e = *line.entry;
        if (e.line && m_paths.matches(e.line->key, line.node, e.key)) {
            bool first = true;
            for (const KeyPart& part : e.line->key) {
                if (!first) m_out.push_back('.');
                first = false;
                m_out += part.before;
                m_out += part.repr;
                m_out += part.after;
            }
            return;
        }
        m_paths.spell(line.node, m_spelled);
        for (const std::string* segment : m_spelled) {
            m_out += key_repr(*segment);
            m_out.push_back('.');
        }
        m_out += key_repr(e.key);
        m_out.push_back(' ');
    }

    void value(const Value& root) {
        if (root.kind != ValueKind::Array && root.kind != ValueKind::InlineTable) {
            m_out += root.repr;
            return;
        }
        std::vector<Task> stack{Task{Task::Kind::Value, {}, &root, {}}};
        std::vector<LineRef> members;
        while (!stack.empty()) {
            Task task = stack.back();
            stack.pop_back();
            if (task.kind == Task::Kind::Text) {
                m_out += task.text;
                continue;
            }
            if (task.kind == Task::Kind::Key) {
                key(task.line);
                continue;
            }
            const Value& v = *task.value;
            if (v.kind == ValueKind::Array) {
                m_out.push_back('[');
                stack.push_back(text("]"));
                stack.push_back(text(v.array_trailing));
                if (v.array_trailing_comma && !v.elements.empty()) stack.push_back(text(","));
                for (std::size_t i = v.elements.size(); i-- > 0;) {
                    const Value& element = v.elements[i];
                    stack.push_back(text(element.decor.suffix ? std::string_view(*element.decor.suffix) : ""));
                    stack.push_back(Task{Task::Kind::Value, {}, &element, {}});
                    stack.push_back(
                        text(element.decor.prefix ? std::string_view(*element.decor.prefix) : i > 0 ? " " : ""));
                    if (i > 0) stack.push_back(text(","));
                }
            } else if (v.kind == ValueKind::InlineTable) {
                m_out.push_back('{');
                sorted_lines(*v.table, m_paths, members);
                stack.push_back(text("}"));
                stack.push_back(text(v.table->inline_trailing ? std::string_view(*v.table->inline_trailing)
                                     : members.empty()        ? ""
                                                              : " "));
                for (std::size_t i = members.size(); i-- > 0;) {
                    const Entry& e = *members[i].entry;
                    const Value& member = *e.item.value;
                    stack.push_back(text(member.decor.suffix ? std::string_view(*member.decor.suffix) : ""));
                    stack.push_back(Task{Task::Kind::Value, {}, &member, {}});
                    stack.push_back(text(member.decor.prefix ? std::string_view(*member.decor.prefix) : " "));
                    stack.push_back(text("="));
                    stack.push_back(Task{Task::Kind::Key, {}, nullptr, members[i]});
                    stack.push_back(text(e.line ? std::string_view(e.line->prefix) : " "));
                    if (i > 0) stack.push_back(text(","));
                }
            } else {
                m_out += v.repr;
            }
        }
    }

  private:
    struct Task {
        enum class Kind : std::uint8_t { Text, Value, Key } kind;
        std::string_view text;
        const Value* value;
        LineRef line;
    };
    static Task text(std::string_view t) { return Task{Task::Kind::Text, t, nullptr, {}}; }

    std::string& m_out;
    Paths& m_paths;
    std::vector<const std::string*> m_spelled;
};

struct HeaderRef {
    const Table* table;         // a header, or
    const std::string* remnant; // the comment and blank lines a removed one left
    std::size_t node;
    bool array;
    std::uint64_t order;
    std::uint64_t sequence;
};

// Every header and header remnant below the root, in tree order; a new table (no position)
// is ordered right after the table that precedes it in tree order.
std::vector<HeaderRef> collect_headers(const Table& root, Paths& paths) {
    std::vector<HeaderRef> out;
    std::uint64_t last = 0, sequence = 0;
    auto add = [&](const Table& t, std::size_t node, bool array) {
        if (t.position) {
            last = *t.position;
            out.push_back(HeaderRef{&t, nullptr, node, array, last, 0});
        } else {
            out.push_back(HeaderRef{&t, nullptr, node, array, last, ++sequence});
        }
    };
    auto add_remnants = [&](const Table& t) {
        for (const Remnant& r : t.header_remnants)
            out.push_back(HeaderRef{nullptr, &r.text, kNoNode, false, r.position, 0});
    };
    struct Frame {
        const Table* table;
        std::size_t next;
        std::size_t element; // next element of the array of tables at `next`
        std::size_t node;
        std::size_t array_node;
    };
    std::vector<Frame> stack{{&root, 0, 0, kNoNode, kNoNode}};
    add_remnants(root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.table->entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry& e = frame.table->entries[frame.next];
        if (e.item.is_table()) {
            ++frame.next;
            std::size_t node = paths.add(e.key, frame.node);
            const Table& child = *e.item.table;
            if (!child.dotted) add(child, node, false);
            add_remnants(child);
            stack.push_back(Frame{&child, 0, 0, node, kNoNode});
        } else if (e.item.is_array_of_tables()) {
            const auto& tables = e.item.array->tables;
            if (frame.element == 0) frame.array_node = paths.add(e.key, frame.node);
            if (frame.element == tables.size()) {
                frame.element = 0;
                ++frame.next;
                continue;
            }
            const Table& element = tables[frame.element++];
            std::size_t node = frame.array_node;
            add(element, node, true);
            add_remnants(element);
            stack.push_back(Frame{&element, 0, 0, node, kNoNode});
        } else {
            ++frame.next;
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const HeaderRef& a, const HeaderRef& b) {
        return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
    });
    return out;
}

class Renderer {
  public:
    Renderer(const std::string& eol, std::string& out) : m_eol(eol), m_out(out), m_writer(out, m_paths) {}

    void body(const Table& table) {
        sorted_lines(table, m_paths, m_lines);
        lines(m_lines);
    }

    void headers(const Table& root) {
        for (const HeaderRef& ref : collect_headers(root, m_paths)) {
            if (ref.remnant)
                m_pending += *ref.remnant;
            else
                header(ref);
        }
    }

    void finish(const std::string& trailing) {
        // Blank lines at the very end separate nothing.
        flush(trailing.empty() || starts_blank(trailing));
        m_out += trailing;
    }

  private:
    void lines(const std::vector<LineRef>& sorted) {
        for (const LineRef& line : sorted) {
            if (line.remnant) {
                m_pending += *line.remnant;
                continue;
            }
            const Entry& e = *line.entry;
            flush(e.line && starts_blank(e.line->prefix));
            start_line();
            if (e.line) m_out += e.line->prefix;
            m_writer.key(line);
            m_out.push_back('=');
            const Value& v = *e.item.value;
            m_out += v.decor.prefix ? std::string_view(*v.decor.prefix) : " ";
            m_writer.value(v);
            if (v.decor.suffix) m_out += *v.decor.suffix;
            m_out += e.line ? std::string_view(e.line->eol) : std::string_view(m_eol);
        }
    }

    void header(const HeaderRef& ref) {
        const Table& t = *ref.table;
        sorted_lines(t, m_paths, m_lines);
        if (!ref.array && t.implicit && !has_key_lines(m_lines)) {
            for (const LineRef& line : m_lines)
                if (line.remnant) m_pending += *line.remnant;
            return;
        }
        // A new table is set apart by a blank line.
        std::string_view prefix = t.decor.prefix                      ? std::string_view(*t.decor.prefix)
                                  : m_out.empty() && m_pending.empty() ? std::string_view()
                                                                        : std::string_view(m_eol);
        flush(starts_blank(prefix));
        start_line();
        m_out += prefix;
        m_out += ref.array ? "[[" : "[";
        m_paths.spell(ref.node, m_spelled);
        bool same = t.header_key.size() == m_spelled.size();
        for (std::size_t i = 0; same && i < m_spelled.size(); ++i) same = t.header_key[i].name == *m_spelled[i];
        for (std::size_t i = 0; i < m_spelled.size(); ++i) {
            if (i > 0) m_out.push_back('.');
            if (same) {
                m_out += t.header_key[i].before;
                m_out += t.header_key[i].repr;
                m_out += t.header_key[i].after;
            } else {
                m_out += key_repr(*m_spelled[i]);
            }
        }
        m_out += ref.array ? "]]" : "]";
        if (t.decor.suffix) m_out += *t.decor.suffix;
        m_out += (t.position && same) ? std::string_view(t.header_eol) : std::string_view(m_eol);
        lines(m_lines);
    }

    // Remnants wait until the next line is known: when that line opens with a blank line of
    // its own, the remnant's closing blank lines would only double it.
    void flush(bool next_starts_blank) {
        if (m_pending.empty()) return;
        if (next_starts_blank) trim_blank_tail(m_pending);
        if (!m_pending.empty()) {
            start_line();
            m_out += m_pending;
        }
        m_pending.clear();
    }

    // A new line after a last line that had no line break needs one first.
    void start_line() {
        if (!m_out.empty() && m_out.back() != '\n') m_out += m_eol;
    }

    const std::string& m_eol;
    std::string& m_out;
    Paths m_paths;
    Writer m_writer;
    std::vector<LineRef> m_lines;
    std::vector<const std::string*> m_spelled;
    std::string m_pending;
};

} // namespace

std::string render_value(const Value& value) {
    std::string out;
    Paths paths;
    Writer(out, paths).value(value);
    return out;
}

// ---- document ----------------------------------------------------------------------------

// Text the checker vouched for, kept until the tree is asked for. Reading it is done once,
// under the lock, and `read` tells readers on other threads that the tree stands.
struct Document::PendingText {
    std::string text;
    std::mutex mutex;
    std::atomic<bool> read{false};
};

Document::Document() = default;
Document::Document(Document&& other) noexcept = default;
Document& Document::operator=(Document&& other) noexcept = default;
Document::~Document() = default;

Document::Document(const Document& other) : m_eol(other.m_eol), m_bom(other.m_bom) {
    if (other.m_pending) {
        std::lock_guard lock(other.m_pending->mutex);
        if (!other.m_pending->read.load(std::memory_order_relaxed)) {
            m_pending = std::make_unique<PendingText>();
            m_pending->text = other.m_pending->text;
            return;
        }
    }
    m_root = other.m_root;
    m_trailing = other.m_trailing;
}

Document& Document::operator=(const Document& other) {
    if (this != &other) *this = Document(other);
    return *this;
}

void Document::read_pending_text() const {
    if (!m_pending || m_pending->read.load(std::memory_order_acquire)) return;
    std::lock_guard lock(m_pending->mutex);
    if (m_pending->read.load(std::memory_order_relaxed)) return;
    // The checker vouched for the text, so the trusting scan reads it as the vouching
    // scanner would have, and cannot fail.
    Scanner scanner(m_pending->text, Scanner::Mode::Trust);
    scanner.run(m_root, m_trailing);
    m_pending->read.store(true, std::memory_order_release);
}

Table& Document::root() {
    read_pending_text();
    // The tree may now be edited, so the text no longer stands for the document.
    m_pending.reset();
    return m_root;
}

const Table& Document::root() const {
    read_pending_text();
    return m_root;
}

bool Document::rendered_text_known_valid() const {
    return m_pending && !m_pending->read.load(std::memory_order_acquire);
}

namespace {

// Values the text edit writes just as the tree renders them: anything but inline tables,
// whose keys the renderer spells with the document's paths in mind.
bool splices_as_rendered(const Value& value) {
    std::vector<const Value*> stack{&value};
    while (!stack.empty()) {
        const Value* v = stack.back();
        stack.pop_back();
        if (v->kind == ValueKind::InlineTable) return false;
        for (const Value& element : v->elements) stack.push_back(&element);
    }
    return true;
}

} // namespace

bool Document::replace_values_in_text(const std::vector<ValueEdit>& edits) {
    if (!rendered_text_known_valid()) return false;
    std::string text = m_pending->text;
    for (const ValueEdit& edit : edits) {
        const std::vector<std::string>& path = *edit.path;
        if (path.empty() || !splices_as_rendered(*edit.value)) return false;
        std::string repr = render_value(*edit.value);
        // The new value is held to the checker on its own, at the depth of the key it goes
        // to, and must be one value and nothing more (a raw spelling could hold a comment or
        // further lines); with the keys of the text unchanged, the whole text stays one the
        // checker vouches for.
        std::string probe = "k";
        for (std::size_t i = 1; i < path.size(); ++i) probe += ".k";
        probe += " = ";
        const std::size_t probe_start = probe.size();
        probe += repr;
        probe += '\n';
        if (!Checker(probe).sure()) return false;
        const std::vector<std::string> probe_path(path.size(), "k");
        auto probe_span = Checker::locate(probe, probe_path);
        if (!probe_span || probe_span->first != probe_start || probe_span->second != probe_start + repr.size())
            return false;
        auto span = Checker::locate(text, path);
        if (!span) return false;
        text.replace(span->first, span->second - span->first, repr);
    }
    m_pending->text = std::move(text);
    return true;
}

bool scanner_vouches_for(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Table root;
    std::string trailing;
    Scanner scanner(text, Scanner::Mode::Vouch);
    return scanner.run(root, trailing) && scanner.sure();
}

bool checker_vouches_for(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return Checker(text).sure();
}

bool is_valid_toml(std::string_view text, TomlSyntaxError* error) {
    if (checker_vouches_for(text)) return true;
    return Document::parse(text, error).has_value();
}

namespace {

void report(const ScanFailure* failure, std::string_view text, TomlSyntaxError* error) {
    if (!error) return;
    std::size_t offset = failure ? failure->offset : 0;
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
    error->message = failure ? failure->message : "invalid TOML";
}

// How far past a point the measuring scanner refused the validating reader may read to
// word its own error: the rest of that line, within a bound, so that it cannot meet
// nesting the scanner has not measured.
constexpr std::size_t kReadPastRefusal = 4096;

} // namespace

std::optional<Document> Document::parse(std::string_view text, TomlSyntaxError* error) {
    // Editors on Windows often save a byte-order mark; it is no part of the TOML text.
    bool bom = text.starts_with("\xEF\xBB\xBF");
    if (bom) text.remove_prefix(3);
    const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    auto scan = [&](Scanner& scanner) {
        Document doc;
        doc.m_bom = bom;
        doc.m_eol = eol;
        bool scanned = scanner.run(doc.m_root, doc.m_trailing);
        return scanned ? std::optional<Document>(std::move(doc)) : std::nullopt;
    };
    // Text the checker vouches for is kept as it is and read into the tree on demand: the
    // checker costs a fraction of building the tree, which a small edit may never need.
    if (Checker(text).sure()) {
        Document doc;
        doc.m_bom = bom;
        doc.m_eol = eol;
        doc.m_pending = std::make_unique<PendingText>();
        doc.m_pending->text = std::string(text);
        return doc;
    }
    // The validating reader decides whenever the scanner cannot vouch for the text, so the
    // outcome (and every error message) is the one the reader alone would give, except for
    // nesting too deep for it to read safely.
    std::string_view checked = text;
    {
        Scanner measuring(text, Scanner::Mode::Measure);
        Table unused;
        std::string trailing;
        if (!measuring.run(unused, trailing) && measuring.failure) {
            if (measuring.failure->too_deep) {
                report(&*measuring.failure, text, error);
                return std::nullopt;
            }
            std::size_t at = measuring.failure->offset;
            std::size_t end = text.find('\n', at);
            end = std::min(end == std::string_view::npos ? text.size() : end + 1, at + kReadPastRefusal);
            checked = text.substr(0, std::min(end, text.size()));
        }
    }
    try {
        (void)::toml::parse(checked);
    } catch (const ::toml::parse_error& err) {
        if (error) {
            error->line = err.source().begin.line;
            error->column = err.source().begin.column;
            error->message = std::string(err.description());
        }
        return std::nullopt;
    }
    Scanner scanner(text, Scanner::Mode::Trust);
    auto doc = scan(scanner);
    if (!doc) report(scanner.failure ? &*scanner.failure : nullptr, text, error);
    return doc;
}

std::string Document::render() const {
    if (rendered_text_known_valid()) return (m_bom ? "\xEF\xBB\xBF" : "") + m_pending->text;
    std::string out;
    out.reserve(4096);
    Renderer renderer(m_eol, out);
    renderer.body(m_root);
    renderer.headers(m_root);
    renderer.finish(m_trailing);
    if (m_bom) out.insert(0, "\xEF\xBB\xBF");
    return out;
}

} // namespace quvix::live::toml
