#pragma once
// A format-preserving TOML document.
//
// The document is a tree of tables whose every piece of source text is kept: the comment
// and blank lines before each line, the spelling of keys and values, the whitespace around
// them, the line endings and the order of lines and table headers. Rendering an unedited
// document gives back the parsed text byte for byte; an edit changes only the text of what
// it touches.
//
// Invariants:
//  1. Every line that was parsed keeps its own text (prefix lines, key spelling, end of line)
//     in its `Entry::line`; a line without such a record is new and is rendered in the
//     default spelling.
//  2. Lines are rendered in the order of their `LineInfo::position`; new lines (no position)
//     follow all parsed lines of their table.
//  3. Table headers are rendered in the order of `Table::position`; a table that has none
//     is new and is rendered right after the table that precedes it in tree order.
//  4. A table marked implicit writes no header while it holds no line of its own.
//  5. Removing a key takes only its own lines (key lines and header lines, with their trailing
//     comments); the comment and blank lines before them stay as `Remnant`s at their place.
//
// Every walk over the tree (copy, destruction, rendering, conversion) keeps its own stack
// instead of recursing: a document built by a program may nest as deep as its caller likes,
// and the reader refuses text that nests deeper than `kMaxNesting`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quvix::format::toml {

// The deepest nesting the reader accepts: table depth (header and dotted key segments) plus
// the arrays and inline tables open around a value.
inline constexpr int kMaxNesting = 512;

// A heap slot with value semantics, for the recursive parts of the tree.
template <class T> class Box {
  public:
    Box() = default;
    explicit Box(T value) : m_ptr(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : m_ptr(other.m_ptr ? std::make_unique<T>(*other.m_ptr) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) m_ptr = other.m_ptr ? std::make_unique<T>(*other.m_ptr) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    explicit operator bool() const { return m_ptr != nullptr; }
    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr.get(); }
    T* get() const { return m_ptr.get(); }
    void reset() { m_ptr.reset(); }

  private:
    std::unique_ptr<T> m_ptr;
};

// Whitespace and comments around a value or a table header. None means "render the default
// for the place", which is what new items get.
struct Decor {
    std::optional<std::string> prefix;
    std::optional<std::string> suffix;
    void clear() {
        prefix.reset();
        suffix.reset();
    }
};

// One segment of a key as written: its name, its source spelling and the whitespace around it.
struct KeyPart {
    std::string name;
    std::string repr;
    std::string before;
    std::string after;
};

struct Table;
struct Value;

enum class ValueKind : std::uint8_t { String, Integer, Float, Boolean, Datetime, Array, InlineTable };

struct Value {
    ValueKind kind = ValueKind::String;
    std::string repr;            // scalars: the source spelling
    std::vector<Value> elements; // arrays
    std::string array_trailing;  // arrays: text after the last element (or its comma) before ']'
    bool array_trailing_comma = false;
    Box<Table> table; // inline tables
    Decor decor;

    Value() = default;
    Value(const Value& other);
    Value(Value&&) noexcept = default;
    Value& operator=(const Value& other);
    Value& operator=(Value&&) noexcept = default;
    ~Value();

    static Value string(std::string_view text);
    static Value integer(std::int64_t number);
    static Value floating(double number);
    static Value boolean(bool flag);
    static Value array(std::vector<Value> elements);
    static Value inline_table(Table table);
    // A scalar taken as written (the caller vouches for its TOML spelling).
    static Value raw(ValueKind kind, std::string repr);

    bool is_string() const { return kind == ValueKind::String; }
    // The decoded string (escapes resolved); none for other kinds.
    std::optional<std::string> as_string() const;
    std::optional<std::int64_t> as_integer() const;
    std::optional<double> as_float() const;
    std::optional<bool> as_bool() const;
};

struct Item;

struct ArrayOfTables {
    std::vector<Table> tables;
};

// None, a value, a standard table or an array of tables.
struct Item {
    enum class Kind : std::uint8_t { None, Value, Table, ArrayOfTables };
    Kind kind = Kind::None;
    Box<toml::Value> value;
    Box<toml::Table> table;
    Box<toml::ArrayOfTables> array;

    Item() = default;
    Item(toml::Value v) : kind(Kind::Value), value(std::move(v)) {}
    Item(toml::Table t);
    Item(toml::ArrayOfTables a) : kind(Kind::ArrayOfTables), array(std::move(a)) {}

    bool is_none() const { return kind == Kind::None; }
    bool is_value() const { return kind == Kind::Value; }
    bool is_table() const { return kind == Kind::Table; }
    bool is_array_of_tables() const { return kind == Kind::ArrayOfTables; }
    // A standard table or an inline table; null for anything else.
    toml::Table* table_like() const;
};

// How a key-value line was written in the source.
struct LineInfo {
    std::string prefix;       // standard: comment/blank lines and indentation; inline: space after '{' or ','
    std::vector<KeyPart> key; // the whole (dotted) key relative to the line's host table
    std::string eol;          // "\n", "\r\n" or "" (last line without a line break)
    std::uint64_t position = 0;
};

struct Entry {
    std::string key;
    Item item;
    std::optional<LineInfo> line;
};

// Comment and blank lines that stood before a removed key line or header, kept at the
// position the removed line had.
struct Remnant {
    std::uint64_t position = 0;
    std::string text;
};

struct Table {
    std::vector<Entry> entries;
    bool is_inline = false;
    bool implicit = false;                 // created by a longer header or path; no header while it has no lines
    bool dotted = false;                   // created by a dotted key; its lines belong to the enclosing table
    std::optional<std::uint64_t> position; // order of the header in the document
    Decor decor;                           // header decoration: lines before it, text after its ']'
    std::vector<KeyPart> header_key;       // header key as written
    std::string header_eol;
    std::optional<std::string> inline_trailing; // inline tables: text before '}'
    std::vector<Remnant> remnants;              // left in this table's section by removed lines
    std::vector<Remnant> header_remnants;       // left by removed tables below this one

    Table() = default;
    Table(const Table& other);
    Table(Table&&) noexcept = default;
    Table& operator=(const Table& other);
    Table& operator=(Table&&) noexcept = default;
    ~Table();

    // Lookup index over `entries` (key -> position), extended lazily as entries are appended
    // and reset by remove(), which is the only way entries leave a table.
    mutable std::unordered_map<std::string, std::size_t> index;
    mutable std::size_t indexed = 0;

    Entry* find(std::string_view key);
    const Entry* find(std::string_view key) const;
    Item* get(std::string_view key);
    const Item* get(std::string_view key) const;
    // Replaces the item of an existing key (keeping its place) or appends a new entry.
    Entry& set(std::string key, Item item);
    // Removes the key with its own lines; the comment and blank lines before them stay.
    bool remove(std::string_view key);
    // The same for every key the predicate selects, in one pass.
    std::size_t remove_if(const std::function<bool(const Entry&)>& doomed);
    bool empty() const { return entries.empty(); }
};

// Keeps, in `host`, the comment and blank lines that stood before the key lines and headers
// of one of its entries, and detaches the entry from its line: for an entry about to be
// removed, or to take an item of another kind (a value replaced by a table loses its line).
void release_lines(Entry& entry, Table& host);

// Position and message of a TOML syntax error.
struct TomlSyntaxError {
    std::size_t line = 0;   // 1-based
    std::size_t column = 0; // 1-based, in characters
    std::string message;
};

class Document {
  public:
    Document();
    Document(const Document& other);
    Document(Document&& other) noexcept;
    Document& operator=(const Document& other);
    Document& operator=(Document&& other) noexcept;
    ~Document();
    // Parses UTF-8 text. The text must be valid UTF-8.
    static std::optional<Document> parse(std::string_view text, TomlSyntaxError* error);

    // Text that checks as valid is read into the tree only when the tree is first asked for
    // (by either form; the const one is safe from several threads at once).
    Table& root();
    const Table& root() const;
    std::string render() const;

    // The line ending new lines get: CR LF when the parsed text used it.
    const std::string& eol() const { return m_eol; }

    // One value to put in place of another, by key path.
    struct ValueEdit {
        const std::vector<std::string>* path;
        const Value* value;
    };
    // Puts each value in place of the one written for its key on a `key = value` line, in
    // the parsed text itself while the tree has not been read, so that a small edit costs
    // no parse. The text becomes what setting the values in the tree (each keeping the
    // decoration of the value it replaces) would render. All or nothing: false, with nothing
    // changed, when the tree has been read, a key is not written that way (or not at all) or
    // a value holds an inline table; then the caller edits the tree.
    bool replace_values_in_text(const std::vector<ValueEdit>& edits);
    // True when render() gives text known to be valid TOML without a further check: the
    // parsed text, vouched for as it was read, with only checked values put in place.
    bool rendered_text_known_valid() const;

  private:
    struct PendingText;
    void read_pending_text() const;

    mutable Table m_root;
    mutable std::string m_trailing;
    std::string m_eol = "\n";
    bool m_bom = false; // the text began with a UTF-8 byte-order mark, written back as it was
    mutable std::unique_ptr<PendingText> m_pending; // the text not yet read into m_root
};

// The spelling of a key segment: bare when it can be, else a basic string.
std::string key_repr(std::string_view name);
// A TOML basic string with the required escapes.
std::string quote_basic_string(std::string_view text);
// True when the scanner accepts the text on its own, without asking the validating reader:
// then that reader certainly accepts it too. Exposed so that tests can hold the scanner to
// that promise.
bool scanner_vouches_for(std::string_view text);
// The scanner's verdict (as scanner_vouches_for) reached without building a document.
bool checker_vouches_for(std::string_view text);
// True when the text reads as a document, as parse() would find it: the checker vouches
// for it, or else a full parse accepts it. Cheaper than a parse for text the checker knows.
bool is_valid_toml(std::string_view text, TomlSyntaxError* error);
// Renders an item on its own, as the value of a line (values) or as a document body (tables).
std::string render_value(const Value& value);

} // namespace quvix::format::toml
