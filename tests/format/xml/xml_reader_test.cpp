// The strict XML reader: elements and attributes in document order, and the documents it
// must refuse (document types and the entities they would bring, malformed markup).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/xml/xml_reader.h"

namespace quvix::format::xml {
namespace {

// Covers the lexical leniency around the root: a byte order mark before the declaration, comments,
// a trailing processing instruction and both quote styles. The prefix uap is used without a
// declaration, so the reader strips prefixes without resolving them.
TEST(XmlReader, ElementsComeInDocumentOrderWithLocalNamesAndDecodedValues) {
    const auto elements = read_xml_elements("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- head -->\n"
                                            "<p:Package xmlns:p='urn:x' a=\"1 &amp; &#x41;&#66;&lt;\">"
                                            "<Inner b='&quot;\tq&apos;'/>text &gt; <![CDATA[<not-an-element>]]>"
                                            "<uap:Other/></p:Package>\n<?trailing pi?>");
    ASSERT_TRUE(elements) << elements.error();
    // Three, because the markup inside the CDATA section is character data and opens no element.
    ASSERT_EQ(elements->size(), 3u);
    EXPECT_EQ((*elements)[0].local_name, "Package");
    EXPECT_EQ(*(*elements)[0].attribute("a"), "1 & AB<");
    EXPECT_EQ((*elements)[1].local_name, "Inner");
    EXPECT_EQ((*elements)[1].depth, 1u);
    // The raw tab in the source comes back as a space, as XML's attribute value normalization
    // asks, while &quot; and &apos; decode to the quotes themselves.
    EXPECT_EQ(*(*elements)[1].attribute("b"), "\" q'");
    EXPECT_EQ((*elements)[2].local_name, "Other");
    EXPECT_EQ((*elements)[0].attribute("missing"), nullptr);
}

// The text of each element, as listings (a WebDAV multistatus, an S3 key list) are read:
// decoded, CDATA as written, without the text of the elements inside it.
TEST(XmlReader, EachElementsEndCarriesTheTextDirectlyInsideIt) {
    std::vector<std::string> ends;
    // The start handler is empty because only the end events matter here. The end handler builds
    // its own string from each view rather than holding on to the view.
    auto read = visit_xml_elements(
        "<d:multistatus xmlns:d='DAV:'>lead<d:href>/a%20b/&amp;c&#x2F;</d:href>"
        "<d:prop><d:collection/><![CDATA[<raw>]]></d:prop>tail</d:multistatus>",
        [](const XmlElementView&) {},
        [&](const XmlEndView& e) {
            ends.push_back(std::string(e.local_name) + "@" + std::to_string(e.depth) + "=" + std::string(e.text));
        });
    ASSERT_TRUE(read) << read.error();
    // Ends arrive innermost first, so the root comes last. Its text joins the pieces on both sides
    // of its children, "lead" and "tail", and an empty element still reports an end with empty
    // text.
    EXPECT_EQ(ends, (std::vector<std::string>{"href@1=/a%20b/&c/", "collection@2=", "prop@1=<raw>",
                                              "multistatus@0=leadtail"}));
}

// Values taken as written and values decoded side by side in one element, past the few a
// short string holds in place: each keeps its own text.
TEST(XmlReader, ManyDecodedValuesInOneElementKeepTheirOwnText) {
    std::string element = "<e";
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        // Even values hold a raw tab that must read as a space, odd ones a reference to decode:
        // a1='v1&amp;' gives "v1&", and a0 gives "plain 0 end".
        element += i % 2 ? " a" + n + "='v" + n + "&amp;'" : " a" + n + "=\"plain " + n + "\tend\"";
        expected.push_back(i % 2 ? "v" + n + "&" : "plain " + n + " end");
    }
    element += "/>";
    const auto elements = read_xml_elements(element);
    ASSERT_TRUE(elements) << elements.error();
    ASSERT_EQ((*elements)[0].attributes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*elements)[0].attributes[i].second, expected[i]);

    std::vector<std::string> seen;
    // The visitor form must yield the same values as the collecting form. They are copied into
    // strings inside the callback, so the later comparison does not depend on how long the views
    // last.
    ASSERT_TRUE(visit_xml_elements(element, [&](const XmlElementView& view) {
        for (const auto& a : view.attributes) seen.emplace_back(a.value);
    }));
    EXPECT_EQ(seen, expected);
}

TEST(XmlReader, RefusesDocumentTypesEntitiesAndMalformedMarkup) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // Each message is a fragment the error must contain, so a document refused for some other
    // reason still fails its case. The NUL byte case passes its length, 12, because a plain
    // literal would end at the zero byte.
    const Case cases[] = {
        {"doctype", "<?xml version='1.0'?>\n<!DOCTYPE p [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><p>&x;</p>",
         "document type declarations are refused at line 2"},
        {"undefined entity", "<p a='&x;'/>", "undefined entity"},
        {"entity in text", "<p>&ext;</p>", "undefined entity"},
        {"NUL reference", "<p a='&#0;'/>", "forbids"},
        {"NUL byte", std::string("<p a='x\0y'/>", 12), "NUL"},
        {"mismatched end", "<a><b></a></b>", "end tag does not match b"},
        {"unclosed", "<a><b/>", "unexpected end of document inside a"},
        {"two roots", "<a/><b/>", "after the root element"},
        {"duplicate attribute", "<a x='1' x='2'/>", "attribute x given twice"},
        {"unquoted", "<a x=1/>", "quoted attribute value"},
        {"lt in value", "<a x='<'/>", "inside an attribute value"},
        {"not XML", "just text", "expected the root element"},
        {"empty", "", "expected the root element"},
        {"late declaration", "<!-- c --><?xml version='1.0'?><a/>", "misplaced XML declaration"},
        {"bad UTF-8", "<a x='\xC3'/>", "not valid UTF-8"},
        {"inner declaration", "<a><!ENTITY x 'y'></a>", "markup declarations are refused"},
    };
    for (const auto& c : cases) {
        const auto result = read_xml_elements(c.text);
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find(c.message), std::string::npos) << c.name << ": " << result.error();
    }
}

TEST(XmlReader, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    std::string deep;
    // The tags are left open, so this input would be refused at its end anyway.
    for (int i = 0; i < 100'000; ++i) deep += "<a>";
    const auto result = read_xml_elements(deep);
    ASSERT_FALSE(result);
    // Checking the message proves that the depth limit stopped the reader, not the missing end
    // tags.
    EXPECT_NE(result.error().find("nested too deeply"), std::string::npos);
}

} // namespace
} // namespace quvix::format::xml
