// The document tree (values, tables, their copies and edits) and the document: parsing,
// deferred reading and rendering as a whole.
//
// Parsing keeps two readers apart on purpose: toml++ decides whether the text is valid TOML
// (and words the error), and the scanner (toml_scanner.h) records every byte of the text in
// the tree so that rendering reproduces it. toml++ is slow, so the scanner also checks what
// it reads and skips toml++ for text it can vouch for; whatever it is unsure of goes to
// toml++, whose verdict then stands (toml_sureness.h). The checker (toml_checker.h) gives
// the same verdict without building the tree. Both read tokens with one lexer
// (toml_lexer.h); rendering lives in toml_render.h.

#include "format/toml/toml_document.h"

#include "format/parse_budget.h"
#include "format/toml/toml_checker.h"
#include "format/toml/toml_lexer.h"
#include "format/toml/toml_render.h"
#include "format/toml/toml_scanner.h"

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

namespace quvix::format::toml {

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
    (void)scan_toml(m_pending->text, ScanMode::Trust, m_root, m_trailing);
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
    // One edit, the usual case, is made in the text itself once everything about it has been
    // checked; several go to a copy, which stands only when all of them could be made.
    const bool in_place = edits.size() == 1;
    std::string copy;
    if (!in_place) copy = m_pending->text;
    std::string& text = in_place ? m_pending->text : copy;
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
        if (!check_toml(probe)) return false;
        const std::vector<std::string> probe_path(path.size(), "k");
        auto probe_span = locate_toml_value(probe, probe_path);
        if (!probe_span || probe_span->first != probe_start || probe_span->second != probe_start + repr.size())
            return false;
        auto span = locate_toml_value(text, path);
        if (!span) return false;
        text.replace(span->first, span->second - span->first, repr);
    }
    if (!in_place) m_pending->text = std::move(copy);
    return true;
}

bool scanner_vouches_for(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Table root;
    std::string trailing;
    ScanOutcome scan = scan_toml(text, ScanMode::Vouch, root, trailing);
    return scan.read && scan.sure;
}

bool checker_vouches_for(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return check_toml(text);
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
    // Refused by its size before either reader runs: the tree is built later, on demand,
    // from text admitted here.
    auto admitted = admit_parse(text, ParsedFormat::Toml);
    if (!admitted) {
        if (error) *error = TomlSyntaxError{1, 1, std::move(admitted).error()};
        return std::nullopt;
    }
    const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    // Text the checker vouches for is kept as it is and read into the tree on demand: the
    // checker costs a fraction of building the tree, which a small edit may never need.
    if (check_toml(text)) {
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
        Table unused;
        std::string trailing;
        ScanOutcome measuring = scan_toml(text, ScanMode::Measure, unused, trailing);
        if (!measuring.read && measuring.failure) {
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
    Document doc;
    doc.m_bom = bom;
    doc.m_eol = eol;
    ScanOutcome scan = scan_toml(text, ScanMode::Trust, doc.m_root, doc.m_trailing);
    if (!scan.read) {
        report(scan.failure ? &*scan.failure : nullptr, text, error);
        return std::nullopt;
    }
    return doc;
}

std::string Document::render() const {
    if (rendered_text_known_valid()) {
        if (!m_bom) return m_pending->text;
        std::string out;
        out.reserve(m_pending->text.size() + 3);
        return out.append("\xEF\xBB\xBF").append(m_pending->text);
    }
    std::string out;
    out.reserve(4096);
    render_tree(m_root, m_trailing, m_eol, out);
    if (m_bom) out.insert(0, "\xEF\xBB\xBF");
    return out;
}

} // namespace quvix::format::toml
