#pragma once
// A small, strict XML reader for documents that describe packages (an MSIX manifest): it
// checks that the text is well-formed and hands back every element in document order with
// its attributes. It refuses any document type declaration, so no external entity, no
// parameter entity and no entity expansion can ever be reached; only the five predefined
// entities and character references are decoded. Names are reported by their local part
// (the prefix before ":" dropped), which is how the manifest readers match them.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quvix::format::xml {

inline constexpr std::size_t kMaxXmlBytes = 8u << 20;
inline constexpr std::size_t kMaxXmlDepth = 256;
inline constexpr std::size_t kMaxXmlElements = 200'000;
inline constexpr std::size_t kMaxXmlAttributes = 256; // per element

struct XmlElement {
    std::string local_name;
    std::size_t depth = 0;                                       // 0 for the root
    std::vector<std::pair<std::string, std::string>> attributes; // local name, decoded value

    // The value of the first attribute with this local name, or null.
    const std::string* attribute(std::string_view local) const;
};

// Every element of the document in document order, or the reason it is not well-formed
// ("document type declarations are refused at line 2 column 1").
std::expected<std::vector<XmlElement>, std::string> read_xml_elements(std::string_view text);

// One element as the reader passes it to a visitor: the views hold only during the call.
struct XmlAttributeView {
    std::string_view local_name;
    std::string_view value; // decoded
};
struct XmlElementView {
    std::string_view local_name;
    std::size_t depth = 0;
    std::span<const XmlAttributeView> attributes;

    // The value of the first attribute with this local name, or null.
    const std::string_view* attribute(std::string_view local) const;
};

// The same reading without a copy of every element: `visit` sees each element in document
// order as it is read. The document is only known to be well-formed once this returns
// without an error; a caller keeps what it gathered only then.
std::expected<void, std::string> visit_xml_elements(std::string_view text,
                                                    const std::function<void(const XmlElementView&)>& visit);

// The end of an element with the text directly inside it: its character data, references
// decoded and CDATA sections taken as written, without the text of the elements it holds.
struct XmlEndView {
    std::string_view local_name;
    std::size_t depth = 0;
    std::string_view text;
};
// The same, with `on_end` seeing each element's end (a self-closing one's right after its start).
std::expected<void, std::string> visit_xml_elements(std::string_view text,
                                                    const std::function<void(const XmlElementView&)>& visit,
                                                    const std::function<void(const XmlEndView&)>& on_end);

} // namespace quvix::format::xml
