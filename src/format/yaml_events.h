#pragma once
// YAML text as a stream of events, and the one builder that turns the stream into a value.
//
// Every reader of YAML here (the Hermes document into JSON, the DeepSeek Harness files into
// their own tagged values) is this builder with a policy that says what a scalar, a mapping
// and a sequence become. The builder owns what must hold for all of them:
//  - no recursion: values are built on an explicit stack, refused past `max_nesting`;
//  - one expansion cap: every value counts against `kMaxYamlNodes`, an alias at its every
//    use with all the values it stands for, so a small hostile file cannot expand into an
//    enormous value ("billion laughs");
//  - one document per file, known aliases only, and flow brackets nested past the limit
//    refused before the parser sees them.
// libfyaml stays behind run_yaml_events: a policy sees `YamlEvent`s only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "format/read_result.h"

namespace quvix::format::yaml {

// The most values a document may expand into, aliases counted at their every use.
inline constexpr std::size_t kMaxYamlNodes = 1'000'000;
inline constexpr std::string_view kYamlExpansionRefused = "the document expands into too many values";

// Counts the values a reader builds against kMaxYamlNodes.
class YamlExpansionCap {
  public:
    // Counts `nodes` more; false once the total passes the cap.
    bool take(std::size_t nodes) {
        m_used += nodes;
        return m_used <= kMaxYamlNodes;
    }
    std::size_t used() const { return m_used; }

  private:
    std::size_t m_used = 0;
};

// One parser event, its libfyaml tokens as text ("" for an absent one).
struct YamlEvent {
    enum class Kind : std::uint8_t { DocumentStart, MappingStart, SequenceStart, CollectionEnd, Scalar, Alias, Other };
    Kind kind = Kind::Other;
    std::string text;   // scalars: the value; aliases: the anchor they name
    std::string tag;    // scalars and collections: the tag as the parser resolved it
    std::string anchor; // scalars and collections: the anchor they define
    bool has_tag = false;
    bool plain = false; // scalars: written unquoted, so the schema resolves it
};

// The parser looks ahead over a whole run of open flow brackets before it reports the first
// of them, which costs the square of the run's length; so a text whose brackets open deeper
// than its reader would accept anyway is refused before parsing. Quoted text and comments
// are skipped; a bracket inside a plain scalar counts too, which can only refuse a text that
// holds more than `max_nesting` of them unclosed.
bool yaml_flow_nesting_exceeds(std::string_view text, int max_nesting);

// Runs libfyaml's event parser over `text`, handing each event to `on_event` until it answers
// false or the events end (the event is reused: a handler may move its strings out). A stream
// error gives the parser's diagnostics as written (at most about 4 KiB), for the reader to
// word; a parser that cannot be created gives its own message.
TextReadResult<void> run_yaml_events(std::string_view text, const std::function<bool(YamlEvent&)>& on_event);

// "the document nests deeper than N levels"
std::string yaml_nesting_refused(int max_nesting);

// Builds one value from YAML text. The policy says what values are:
//   using Value; using Collection;                 // a value, and a collection being built
//   Collection open(bool mapping, YamlEvent&);     // a mapping or sequence starts
//   Value close(Collection&&);                     // ... and ends
//   Value scalar(YamlEvent&);
//   bool add(Collection&, Value, std::string& error); // a member (a key, then its value) or item
//   std::string parser_message(std::string diagnostics); // a stream error, worded
template <class Policy> class YamlValueBuilder {
  public:
    using Value = typename Policy::Value;
    using Collection = typename Policy::Collection;

    YamlValueBuilder(Policy& policy, int max_nesting) : m_policy(policy), m_max_nesting(max_nesting) {}

    TextReadResult<Value> build(std::string_view text) {
        if (yaml_flow_nesting_exceeds(text, m_max_nesting)) return std::unexpected(yaml_nesting_refused(m_max_nesting));
        auto events = run_yaml_events(text, [this](YamlEvent& event) {
            on_event(event);
            return m_error.empty();
        });
        if (m_error.empty() && !events) m_error = m_policy.parser_message(std::move(events).error());
        if (!m_error.empty()) return std::unexpected(std::move(m_error));
        return std::move(m_root);
    }

  private:
    struct Frame {
        Collection collection;
        std::string anchor;
        std::size_t nodes_at_start = 0;
    };

    bool count(std::size_t nodes) {
        if (m_cap.take(nodes)) return true;
        m_error = std::string(kYamlExpansionRefused);
        return false;
    }

    // Hands a finished value to the collection around it, or makes it the document.
    void place(Value value, const std::string& anchor, std::size_t nodes) {
        if (!anchor.empty()) m_anchors[anchor] = {value, nodes};
        if (m_stack.empty()) {
            m_root = std::move(value);
            return;
        }
        m_policy.add(m_stack.back().collection, std::move(value), m_error);
    }

    void open(bool mapping, YamlEvent& event) {
        if (static_cast<int>(m_stack.size()) >= m_max_nesting) {
            m_error = yaml_nesting_refused(m_max_nesting);
            return;
        }
        if (!count(1)) return;
        Frame frame{m_policy.open(mapping, event), std::move(event.anchor), m_cap.used()};
        m_stack.push_back(std::move(frame));
    }

    void close() {
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        place(m_policy.close(std::move(frame.collection)), frame.anchor, m_cap.used() - frame.nodes_at_start + 1);
    }

    void on_event(YamlEvent& event) {
        switch (event.kind) {
        case YamlEvent::Kind::DocumentStart:
            if (++m_documents > 1) m_error = "the file holds more than one YAML document";
            break;
        case YamlEvent::Kind::MappingStart:
            open(true, event);
            break;
        case YamlEvent::Kind::SequenceStart:
            open(false, event);
            break;
        case YamlEvent::Kind::CollectionEnd:
            if (!m_stack.empty()) close();
            break;
        case YamlEvent::Kind::Scalar: {
            if (!count(1)) break;
            Value value = m_policy.scalar(event);
            place(std::move(value), event.anchor, 1);
            break;
        }
        case YamlEvent::Kind::Alias: {
            auto found = m_anchors.find(event.text);
            if (found == m_anchors.end()) {
                m_error = "unknown alias *" + event.text;
                break;
            }
            if (!count(found->second.second)) break;
            place(found->second.first, {}, found->second.second);
            break;
        }
        case YamlEvent::Kind::Other:
            break;
        }
    }

    Policy& m_policy;
    int m_max_nesting;
    std::string m_error;
    Value m_root{};
    std::vector<Frame> m_stack;
    std::unordered_map<std::string, std::pair<Value, std::size_t>> m_anchors;
    YamlExpansionCap m_cap;
    int m_documents = 0;
};

} // namespace quvix::format::yaml
