#pragma once
// The scanner: reads TOML text into the document tree, keeping every byte of it.
//
// It reads tokens with the shared lexer (toml_lexer.h) and, when asked to vouch, checks
// each one (toml_sureness.h) so that the validating reader can be skipped for text it is
// sure of. Kept apart from the document: the tree's own operations (copy, lookup, removal)
// do not depend on how text becomes a tree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/toml/toml_document.h"

namespace quvix::format::toml {

struct ScanFailure {
    std::size_t offset;
    std::string message;
    bool too_deep = false; // nesting past kMaxNesting, which the validating reader must not see
};

// A scanner that vouches gives up as soon as it cannot: the validating reader then decides,
// and a text it accepts is scanned again by a trusting scanner. So nothing is built from
// text past a point the reader would refuse.
// A measuring scanner builds nothing: it reads the syntax and the nesting, to make sure that
// the validating reader (which recurses as deep as the text nests) is only handed text
// nested within kMaxNesting.
enum class ScanMode : std::uint8_t { Vouch, Trust, Measure };

struct ScanOutcome {
    bool read = false; // the whole text was read into the tree
    bool sure = false; // the text is certainly valid TOML with the meaning the tree gives it
    std::optional<ScanFailure> failure;
};

// Reads `text` (no byte-order mark) into `root`, and the text after its last line into
// `trailing`.
ScanOutcome scan_toml(std::string_view text, ScanMode mode, Table& root, std::string& trailing);

} // namespace quvix::format::toml
