#pragma once
// Whether the validating reader certainly accepts a piece of TOML text.
//
// The validating reader (toml++) is by far the slowest step of a parse, so the scanner and
// the checker check the text themselves and ask the reader only when they cannot vouch for
// it. Every check here is one-sided: true means the validating reader certainly accepts
// this piece, false only means "not sure" and sends the whole text to the reader, which
// then decides and words the error. Anything unusual (rare number spellings, extreme
// values, dates late in a month, TOML 1.1 escapes, newlines inside inline tables,
// redefinitions) is left to the reader.
//
// The checks take tokens as the lexer (toml_lexer.h) finds them.

#include <string_view>

namespace quvix::format::toml {

// No control characters but tab and line breaks (LF or CR LF), and strictly well-formed
// UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool plain_text(std::string_view text);
// A string or quoted key as written, delimiters included.
bool sure_string(std::string_view repr, bool allow_multi);
// A scalar token other than a string.
bool sure_scalar(std::string_view token);

} // namespace quvix::format::toml
