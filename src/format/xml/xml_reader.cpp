/*
 * Reads XML text in one forward pass and reports elements to callbacks instead of building a tree.
 * A scanner made for a single call checks the entire text first, then moves one position through
 * prolog, root element and trailing markup. Its parsing steps return false on failure, the first
 * message recorded wins, and the position where reading stopped gives the line and column. An
 * element's start is reported once its tag has been read, so callbacks may already have run when a
 * later error makes the call fail. The collecting function is a visitor that copies what it is
 * shown.
 */
#include "format/xml/xml_reader.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "core/error.h"
#include "core/text/unicode.h"

namespace quvix::format::xml {

// Linear search by local name. Where two attributes differ only in prefix, as in a:id and b:id,
// the first one stored is found. The pointer leads into this element's own list, so changing that
// list can invalidate it.
const std::string* XmlElement::attribute(std::string_view local) const {
    for (const auto& [name, value] : attributes)
        if (name == local) return &value;
    return nullptr;
}

// Null means the attribute is absent; an attribute written as x="" gives a pointer to an empty
// view. A decoded value lives in a scanner buffer that later elements overwrite, so copy it if it
// must outlast the callback.
const std::string_view* XmlElementView::attribute(std::string_view local) const {
    for (const auto& a : attributes)
        if (a.local_name == local) return &a.value;
    return nullptr;
}

namespace {

// Works on single bytes: anything from 0x80 up passes, so a multi-byte UTF-8 letter is taken whole
// without being decoded. run() has already established that the text is valid UTF-8.
bool xml_name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool xml_name_char(unsigned char c) { return xml_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Cuts at the last colon: "svg:rect" gives "rect", and a name without a colon comes back whole.
// The result is a view into the argument.
std::string_view local_part(std::string_view qualified) {
    const auto colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Applied to numeric character references, which could otherwise bring in characters such as
// U+0000, surrogates or U+FFFE.
bool xml_char_allowed(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Good for one run(): position, counters and error are not reset. It keeps references to the
// visitor and a pointer to the end callback, so both must outlive the scanner.
class XmlScanner {
  public:
    XmlScanner(std::string_view text, const std::function<void(const XmlElementView&)>& visit,
               const std::function<void(const XmlEndView&)>* on_end = nullptr)
        : m_text(text), m_visit(visit), m_on_end(on_end) {}

    std::expected<void, std::string> run() {
        // The checks on the whole text come before any parsing, so their messages carry no
        // position and no callback has run when they fail.
        if (m_text.size() > kMaxXmlBytes) return std::unexpected("document is larger than 8 MiB");
        if (!utf8_is_valid(m_text)) return std::unexpected("document is not valid UTF-8");
        // NUL is valid UTF-8, so it needs its own check. With it excluded, the '\0' that peek()
        // returns past the end cannot be confused with a character of the text.
        if (m_text.find('\0') != std::string_view::npos) return std::unexpected("document contains a NUL character");
        // Skipping the mark here, before misc() notes its start, lets an XML declaration follow
        // it. Error columns still count its three bytes.
        if (m_text.starts_with("\xEF\xBB\xBF")) m_pos = 3;
        if (!misc(true)) return fail();
        if (at_end() || peek() != '<') return fail("expected the root element");
        if (!element()) return fail();
        if (!misc(false)) return fail();
        if (!at_end()) return fail("unexpected content after the root element");
        return {};
    }

  private:
    std::string_view m_text;
    const std::function<void(const XmlElementView&)>& m_visit;
    // Null when the caller did not ask for end events; text content is then checked but not
    // stored.
    const std::function<void(const XmlEndView&)>* m_on_end;
    // The text read so far directly inside each open element; kept only for `m_on_end`.
    std::vector<std::string> m_texts;
    std::size_t m_pos = 0;
    std::size_t m_element_count = 0;
    std::string m_error;
    // The element being read: its attributes' qualified names, and the decoded values of
    // those that needed decoding (kept per attribute, so the views stay put until the
    // element has been passed on; a deque never moves them as it grows).
    std::vector<std::string_view> m_qualified;
    // Runs parallel to m_qualified: the same index is the same attribute, here with its prefix
    // removed.
    std::vector<XmlAttributeView> m_attributes;
    // Not cleared between elements: entry n is reused for the nth attribute of the next element,
    // which is why attribute_value() clears it before decoding.
    std::deque<std::string> m_decoded;

    bool at_end() const { return m_pos >= m_text.size(); }
    char peek(std::size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0'; }
    // substr throws if m_pos is past the end of the text, so m_pos may only be advanced over
    // characters already matched or found.
    bool starts(std::string_view s) const { return m_text.substr(m_pos).starts_with(s); }
    // Keeps the first message, which is the most specific one, and returns false so that a caller
    // can report and leave in one statement.
    bool error(std::string text) {
        if (m_error.empty()) m_error = std::move(text);
        return false;
    }
    // Lines and columns are counted from the start of the text only once something has failed, so
    // successful reads do not pay for it. Columns count bytes: a two-byte character before the
    // error moves it by two.
    std::unexpected<std::string> fail(std::string text = {}) {
        if (!text.empty()) error(std::move(text));
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < m_pos && i < m_text.size(); ++i) {
            if (m_text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return std::unexpected(m_error + " at line " + std::to_string(line) + " column " + std::to_string(column));
    }
    void skip_space() {
        while (!at_end() && xml_space(peek())) ++m_pos;
    }

    // Comments, processing instructions and blanks outside the root element. The XML
    // declaration is allowed only at the very start (`prolog`).
    bool misc(bool prolog) {
        // Compared with m_pos below to tell whether anything came first. With a single leading
        // blank m_pos is already one past start, so a following "<?xml" is refused as misplaced.
        const std::size_t start = m_pos;
        while (true) {
            skip_space();
            if (starts("<?")) {
                if (!processing_instruction(prolog && m_pos == start)) return false;
            } else if (starts("<!--")) {
                if (!comment()) return false;
            } else if (starts("<!")) {
                // Must come after the "<!--" test, which shares this prefix. Both outcomes are
                // errors; the condition only picks the wording.
                return error(prolog && (starts("<!DOCTYPE") || starts("<!doctype"))
                                 ? "document type declarations are refused"
                                 : "unexpected markup declaration");
            } else {
                return true;
            }
        }
    }

    bool processing_instruction(bool declaration_allowed) {
        m_pos += 2;
        const std::size_t name_start = m_pos;
        if (!name()) return false;
        const std::string_view target = m_text.substr(name_start, m_pos - name_start);
        // The match is exact and case-sensitive. Other casings such as "XML" are refused below as
        // reserved, while a longer target such as "xml-stylesheet" is an ordinary instruction.
        const bool is_declaration = target == "xml";
        if (is_declaration && !declaration_allowed) return error("misplaced XML declaration");
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l' &&
            !is_declaration)
            return error("reserved processing instruction name");
        // The content is skipped unread, so an encoding named in the declaration has no effect on
        // how the text is decoded.
        const auto end = m_text.find("?>", m_pos);
        if (end == std::string_view::npos) return error("unterminated processing instruction");
        m_pos = end + 2;
        return true;
    }

    bool comment() {
        m_pos += 4;
        const auto end = m_text.find("--", m_pos);
        if (end == std::string_view::npos) return error("unterminated comment");
        // The first "--" must be the one that closes the comment, so "<!-- a --->" is refused: its
        // first "--" is followed by "-". Moving m_pos there makes the error point at the dashes.
        if (end + 2 >= m_text.size() || m_text[end + 2] != '>') {
            m_pos = end;
            return error("\"--\" inside a comment");
        }
        m_pos = end + 3;
        return true;
    }

    // Leaves m_pos just after the name. Callers remember where it began and slice the name out of
    // the text themselves.
    bool name() {
        if (at_end() || !xml_name_start(static_cast<unsigned char>(peek()))) return error("expected a name");
        while (!at_end() && xml_name_char(static_cast<unsigned char>(peek()))) ++m_pos;
        return true;
    }

    // Decodes the reference at m_pos ("&...;") into `out`.
    bool reference(std::string& out) {
        const auto end = m_text.find(';', m_pos);
        // Allows at most 11 characters between "&" and ";", enough for "&#x10FFFF;", where the
        // distance is 9. A stray "&" thus cannot pair up with a semicolon far away.
        if (end == std::string_view::npos || end - m_pos > 12) return error("malformed reference");
        const std::string_view body = m_text.substr(m_pos + 1, end - m_pos - 1);
        if (body == "lt")
            out += '<';
        else if (body == "gt")
            out += '>';
        else if (body == "amp")
            out += '&';
        else if (body == "quot")
            out += '"';
        else if (body == "apos")
            out += '\'';
        else if (body.starts_with('#')) {
            // Only a lowercase x marks hexadecimal; in "&#X41;" the X is then read as a decimal
            // digit and refused.
            const bool hex = body.size() > 1 && body[1] == 'x';
            const std::string_view digits = body.substr(hex ? 2 : 1);
            if (digits.empty()) return error("malformed character reference");
            std::uint32_t cp = 0;
            for (const char c : digits) {
                std::uint32_t d = 0;
                if (c >= '0' && c <= '9')
                    d = static_cast<std::uint32_t>(c - '0');
                else if (hex && c >= 'a' && c <= 'f')
                    d = static_cast<std::uint32_t>(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F')
                    d = static_cast<std::uint32_t>(c - 'A' + 10);
                else
                    return error("malformed character reference");
                cp = cp * (hex ? 16 : 10) + d;
                // Checked after every digit, so cp is at most 0x10FFFF before the next
                // multiplication and cannot overflow 32 bits. For "&#x41;" cp goes 4, then 4 * 16
                // + 1 = 65, the letter A.
                if (cp > 0x10FFFF) return error("character reference out of range");
            }
            if (!xml_char_allowed(cp)) return error("character reference to a character XML forbids");
            core::text::encode_utf8(static_cast<char32_t>(cp), out);
        } else {
            // Only a document type declaration could define another entity, and none is read.
            return error("undefined entity");
        }
        // Reading resumes after the semicolon and the decoded character is not scanned again, so
        // "&amp;lt;" yields the four characters "&lt;".
        m_pos = end + 1;
        return true;
    }

    // The value at m_pos: a view of the text itself when nothing in it needs decoding, else
    // decoded into `scratch`.
    bool attribute_value(std::string_view& value, std::string& scratch) {
        const char quote = peek();
        if (quote != '"' && quote != '\'') return error("expected a quoted attribute value");
        ++m_pos;
        const std::size_t start = m_pos;
        // The bytes that end a run of a value taken as written, per quote: a table lookup per
        // byte (a search for any of a set of bytes tries each of them at every byte).
        static constexpr auto kStops = [] {
            std::array<std::array<bool, 256>, 2> stops{};
            for (auto& table : stops)
                for (const unsigned char c : {'<', '&', '\t', '\n', '\r'}) table[c] = true;
            // Only the value's own quote ends it, so each table adds just one: a double quote is
            // plain text inside single quotes, and the reverse.
            stops[0]['"'] = true;
            stops[1]['\''] = true;
            return stops;
        }();
        const auto& stop = kStops[quote == '"' ? 0 : 1];
        const auto next_stop = [&](std::size_t from) {
            while (from < m_text.size() && !stop[static_cast<unsigned char>(m_text[from])]) ++from;
            return from < m_text.size() ? from : std::string_view::npos;
        };
        // If the first stop is the closing quote, nothing needs decoding and the value can be a
        // view of the document. Any other stop falls through to the copying loop, which starts
        // again from the same position.
        std::size_t run = next_stop(m_pos);
        if (run != std::string_view::npos && m_text[run] == quote) {
            value = m_text.substr(start, run - start);
            m_pos = run + 1;
            return true;
        }
        scratch.clear();
        while (true) {
            run = next_stop(m_pos);
            if (run == std::string_view::npos) {
                // Places the reported position at the end of the document rather than at the
                // opening quote.
                m_pos = m_text.size();
                return error("unterminated attribute value");
            }
            scratch.append(m_text.substr(m_pos, run - m_pos));
            m_pos = run;
            const char c = peek();
            if (c == quote) break;
            if (c == '<') return error("\"<\" inside an attribute value");
            if (c == '&') {
                // A referenced character is appended as it is: "&#10;" puts a real line feed in
                // the value, whereas a line feed typed literally becomes a space below.
                if (!reference(scratch)) return false;
                continue;
            }
            // Attribute-value normalisation: every blank becomes a space.
            scratch += ' ';
            ++m_pos;
        }
        ++m_pos;
        // The view refers to scratch, so the caller must leave that buffer alone while the value
        // is in use.
        value = scratch;
        return true;
    }

    // One element with its content; iterative over the nesting so that a deep document
    // cannot exhaust the stack.
    bool element() {
        // Qualified names of the elements not yet closed, as views into the text. Its size is the
        // depth of the next element, 0 for the root, and with an end callback m_texts holds one
        // entry for each name here.
        std::vector<std::string_view> open;
        while (true) {
            if (!open.empty() && !at_end() && peek() != '<' && peek() != '&') {
                // Character data up to the next markup or reference, in one step.
                const auto next = m_text.find_first_of("<&", m_pos);
                const std::size_t end = next == std::string_view::npos ? m_text.size() : next;
                // Text goes to the innermost open element only: "<a>x<b>y</b>z</a>" reports "y"
                // for b and then "xz" for a.
                if (m_on_end) m_texts.back().append(m_text.substr(m_pos, end - m_pos));
                m_pos = end;
                if (at_end()) return error("unexpected end of document inside " + std::string(open.back()));
                continue;
            }
            // The tests run from longer prefixes to shorter ones. "<!" and "<" would otherwise
            // swallow comments, CDATA sections and end tags.
            if (starts("</")) {
                if (open.empty()) return error("unexpected end tag");
                m_pos += 2;
                const std::size_t name_start = m_pos;
                if (!name()) return false;
                // Compares names with their prefixes, so "</b:x>" does not close "<a:x>" although
                // both have the local name x.
                if (m_text.substr(name_start, m_pos - name_start) != open.back())
                    return error("end tag does not match " + std::string(open.back()));
                skip_space();
                if (peek() != '>') return error("expected \">\"");
                ++m_pos;
                // The callback runs before either stack is popped, since the view is built from
                // their last entries. The element itself is still counted in open, hence size() -
                // 1 to give the same depth as at its start.
                if (m_on_end) {
                    (*m_on_end)(XmlEndView{local_part(open.back()), open.size() - 1, m_texts.back()});
                    m_texts.pop_back();
                }
                open.pop_back();
                if (open.empty()) return true;
            } else if (starts("<!--")) {
                if (open.empty()) return error("expected an element");
                if (!comment()) return false;
            } else if (starts("<![CDATA[")) {
                if (open.empty()) return error("expected an element");
                const auto end = m_text.find("]]>", m_pos);
                if (end == std::string_view::npos) return error("unterminated CDATA section");
                // Nine is the length of "<![CDATA[". The content is taken literally, so "&" and
                // "<" have no meaning in it, and "<![CDATA[]]>" adds zero characters.
                if (m_on_end) m_texts.back().append(m_text.substr(m_pos + 9, end - m_pos - 9));
                m_pos = end + 3;
            } else if (starts("<?")) {
                if (open.empty()) return error("expected an element");
                if (!processing_instruction(false)) return false;
            } else if (starts("<!")) {
                return error("markup declarations are refused inside elements");
            } else if (starts("<")) {
                // Tested before the name is pushed, so the deepest element accepted has depth
                // kMaxXmlDepth - 1.
                if (open.size() >= kMaxXmlDepth) return error("elements nested too deeply");
                if (m_element_count >= kMaxXmlElements) return error("too many elements");
                ++m_pos;
                const std::size_t name_start = m_pos;
                if (!name()) return false;
                const std::string_view qualified = m_text.substr(name_start, m_pos - name_start);
                m_qualified.clear();
                m_attributes.clear();
                bool self_closing = false;
                while (true) {
                    // Shows whether skip_space() moved. A tag may end without a blank, but an
                    // attribute needs one before it, so <a x="1"y="2"> is refused.
                    const std::size_t before = m_pos;
                    skip_space();
                    if (starts("/>")) {
                        m_pos += 2;
                        self_closing = true;
                        break;
                    }
                    if (peek() == '>') {
                        ++m_pos;
                        break;
                    }
                    if (before == m_pos) return error("expected a blank before an attribute");
                    const std::size_t attribute_start = m_pos;
                    if (!name()) return false;
                    const std::string_view attribute_name = m_text.substr(attribute_start, m_pos - attribute_start);
                    // Duplicates are judged by qualified name, so a:id and b:id may stand
                    // together. Comparing with every earlier attribute stays cheap because their
                    // number is capped.
                    for (const auto& seen : m_qualified)
                        if (seen == attribute_name)
                            return error("attribute " + std::string(attribute_name) + " given twice");
                    if (m_qualified.size() >= kMaxXmlAttributes) return error("too many attributes");
                    skip_space();
                    if (peek() != '=') return error("expected \"=\"");
                    ++m_pos;
                    skip_space();
                    // One buffer per attribute position, added only when an element has more
                    // attributes than any before it. attribute_value() leaves it untouched if the
                    // value needs no decoding.
                    if (m_decoded.size() <= m_attributes.size()) m_decoded.emplace_back();
                    std::string_view value;
                    if (!attribute_value(value, m_decoded[m_attributes.size()])) return false;
                    m_attributes.push_back({local_part(attribute_name), value});
                    m_qualified.push_back(attribute_name);
                }
                ++m_element_count;
                // Called before the name is pushed, so open.size() is the number of ancestors. The
                // views passed are good for this call only, as the next start tag reuses the lists
                // behind them.
                m_visit(XmlElementView{local_part(qualified), open.size(), m_attributes});
                if (self_closing) {
                    // A self-closing element is never pushed, so its depth is open.size() without
                    // the subtraction, and its text is empty. As the root, it also ends the scan.
                    if (m_on_end) (*m_on_end)(XmlEndView{local_part(qualified), open.size(), {}});
                    if (open.empty()) return true;
                } else {
                    open.push_back(qualified);
                    if (m_on_end) m_texts.emplace_back();
                }
            } else {
                if (open.empty()) return error("expected an element");
                // Reached when the document stops right after markup, as in "<a><b/>"; an end
                // after character data is caught at the top of the loop.
                if (at_end()) return error("unexpected end of document inside " + std::string(open.back()));
                if (peek() == '&') {
                    std::string decoded;
                    // Decoded even when no one collects text, so that a malformed reference fails
                    // the document either way.
                    if (!reference(decoded)) return false;
                    if (m_on_end) m_texts.back() += decoded;
                } else {
                    ++m_pos;
                }
            }
        }
    }
};

} // namespace

// Elements come in the order of their start tags, and depth is what preserves the nesting. On
// failure the partly filled list is dropped and only the message is returned.
std::expected<std::vector<XmlElement>, std::string> read_xml_elements(std::string_view text) {
    std::vector<XmlElement> elements;
    auto read = visit_xml_elements(text, [&](const XmlElementView& view) {
        XmlElement& element = elements.emplace_back();
        // Names and values are copied into owned strings because the views do not outlast the
        // callback.
        element.local_name = std::string(view.local_name);
        element.depth = view.depth;
        element.attributes.reserve(view.attributes.size());
        for (const auto& a : view.attributes) element.attributes.emplace_back(a.local_name, a.value);
    });
    if (!read) return std::unexpected(std::move(read).error());
    return elements;
}

std::expected<void, std::string> visit_xml_elements(std::string_view text,
                                                    const std::function<void(const XmlElementView&)>& visit) {
    return XmlScanner(text, visit).run();
}

// Taking the address of on_end is fine because the scanner is gone before this call returns.
// Passing it switches on text collection, so it must hold a callable: an empty std::function
// throws when called.
std::expected<void, std::string> visit_xml_elements(std::string_view text,
                                                    const std::function<void(const XmlElementView&)>& visit,
                                                    const std::function<void(const XmlEndView&)>& on_end) {
    return XmlScanner(text, visit, &on_end).run();
}

} // namespace quvix::format::xml
