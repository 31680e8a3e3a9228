// The libfyaml event stream behind YamlValueBuilder (see yaml_events.h). The one place in
// the program that drives the YAML parser.

#include "format/yaml_events.h"

#include "format/parse_budget.h"

#include <libfyaml.h>

namespace quvix::format::yaml {

namespace {

// The text of a libfyaml token ("" for none).
void yaml_event_token_text(fy_token* token, std::string& out) {
    // `out` is reused between events, so it is emptied first: an absent token must not leave
    // earlier text behind. The text is copied because the token goes away with its event.
    out.clear();
    if (!token) return;
    std::size_t len = 0;
    const char* text = fy_token_get_text(token, &len);
    if (text) out.assign(text, len);
}

// The limit is tested before the append, so a message is kept whole or dropped whole: with 4000
// bytes held, a 300-byte message still goes in and makes 4300, and after that nothing more is
// added.
void yaml_collect_diag(fy_diag*, void* user, const char* buf, std::size_t len) {
    auto* out = static_cast<std::string*>(user);
    if (out->size() < 4096) out->append(buf, len);
}

// Fills `out` from a libfyaml event.
void yaml_event_from(fy_event* event, YamlEvent& out) {
    // One YamlEvent serves the whole stream and a handler may have moved its strings out, so the
    // fields are reset here and `kind` is set in each branch below. Without this, `plain` left by
    // a scalar would still be set on the mapping after it.
    out.text.clear();
    out.tag.clear();
    out.anchor.clear();
    out.has_tag = false;
    out.plain = false;
    switch (event->type) {
    case FYET_DOCUMENT_START:
        out.kind = YamlEvent::Kind::DocumentStart;
        break;
    case FYET_MAPPING_START:
    case FYET_SEQUENCE_START: {
        const bool mapping = event->type == FYET_MAPPING_START;
        out.kind = mapping ? YamlEvent::Kind::MappingStart : YamlEvent::Kind::SequenceStart;
        fy_token* tag = mapping ? event->mapping_start.tag : event->sequence_start.tag;
        out.has_tag = tag != nullptr;
        yaml_event_token_text(tag, out.tag);
        yaml_event_token_text(mapping ? event->mapping_start.anchor : event->sequence_start.anchor, out.anchor);
        break;
    }
    case FYET_MAPPING_END:
    case FYET_SEQUENCE_END:
        out.kind = YamlEvent::Kind::CollectionEnd;
        break;
    case FYET_SCALAR: {
        out.kind = YamlEvent::Kind::Scalar;
        fy_token* token = event->scalar.value;
        yaml_event_token_text(token, out.text);
        out.has_tag = event->scalar.tag != nullptr;
        yaml_event_token_text(event->scalar.tag, out.tag);
        yaml_event_token_text(event->scalar.anchor, out.anchor);
        // A scalar event without a value token has empty text and counts as not plain.
        out.plain = token && fy_token_scalar_style(token) == FYSS_PLAIN;
        break;
    }
    case FYET_ALIAS:
        out.kind = YamlEvent::Kind::Alias;
        yaml_event_token_text(event->alias.anchor, out.text);
        break;
    // Stream start, stream end and document end land here; YamlValueBuilder ignores them.
    default:
        out.kind = YamlEvent::Kind::Other;
        break;
    }
}

} // namespace

std::string yaml_nesting_refused(int max_nesting) {
    return "the document nests deeper than " + std::to_string(max_nesting) + " levels";
}

// A single pass over the bytes, with no YAML grammar behind it. With `max_nesting` 2, `[{[` is
// refused at its third bracket, while `[{}[]]` never goes above depth 2 and passes.
bool yaml_flow_nesting_exceeds(std::string_view text, int max_nesting) {
    int depth = 0;
    char quote = 0;
    bool comment = false;
    char prev = '\n';
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (comment) {
            if (c == '\n') comment = false;
        } else if (quote) {
            // Skips the escaped byte, so that `\"` does not end the double-quoted text. Single
            // quotes have no backslash escapes.
            if (quote == '"' && c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '#' && (prev == ' ' || prev == '\t' || prev == '\n')) {
            comment = true;
        } else if ((c == '\'' || c == '"') && (prev == ' ' || prev == '\t' || prev == '\n' || prev == '[' ||
                                               prev == '{' || prev == ',' || prev == ':')) {
            // Only a quote where a scalar can begin opens quoted text. The apostrophe in `don't
            // [a]` must not, or it would hide the bracket after it.
            quote = c;
        } else if (c == '[' || c == '{') {
            if (++depth > max_nesting) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        prev = c;
    }
    return false;
}

TextReadResult<void> run_yaml_events(std::string_view text, const std::function<bool(YamlEvent&)>& on_event) {
    auto admitted = admit_parse(text, ParsedFormat::Yaml);
    if (!admitted) return std::unexpected(std::move(admitted).error());
    std::string diagnostics;
    fy_diag_cfg diag_cfg;
    fy_diag_cfg_default(&diag_cfg);
    diag_cfg.fp = nullptr;
    diag_cfg.output_fn = yaml_collect_diag;
    diag_cfg.user = &diagnostics;
    diag_cfg.colorize = false;
    diag_cfg.show_source = false;
    diag_cfg.show_type = false;
    diag_cfg.show_module = false;
    // Both `diag` and the parser are owned here. The parser reports through `diag`, so it is
    // destroyed first.
    fy_diag* diag = fy_diag_create(&diag_cfg);
    if (!diag) return std::unexpected(std::string("cannot create the YAML diagnostics"));
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DISABLE_MMAP_OPT);
    cfg.diag = diag;
    fy_parser* parser = fy_parser_create(&cfg);
    if (!parser) {
        fy_diag_destroy(diag);
        return std::unexpected(std::string("cannot create the YAML parser"));
    }
    fy_parser_set_string(parser, text.data(), text.size());
    YamlEvent current;
    bool more = true;
    while (more) {
        fy_event* event = fy_parser_parse(parser);
        // A null event means either the end of the stream or an error; the stream error flag read
        // after the loop tells which.
        if (!event) break;
        yaml_event_from(event, current);
        more = on_event(current);
        fy_parser_event_free(parser, event);
    }
    // Read before the parser is destroyed. A handler that stops early without a stream error gives
    // success here, so it has to keep its own error, as YamlValueBuilder does in m_error.
    const bool stream_error = fy_parser_get_stream_error(parser);
    fy_parser_destroy(parser);
    fy_diag_destroy(diag);
    if (stream_error) return std::unexpected(std::move(diagnostics));
    return {};
}

} // namespace quvix::format::yaml
