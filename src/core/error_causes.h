#pragma once
// The text of an error followed by its chain of causes, for logs and messages.

#include <initializer_list>
#include <string>
#include <string_view>

namespace quvix {

// `text` followed by the texts of its causes, outermost first: each cause adds ": " and its
// text unless that text is empty or the text so far already ends with it (libraries often
// repeat their cause's message in their own).
inline std::string text_with_causes(std::string text, std::initializer_list<std::string_view> causes) {
    for (std::string_view cause : causes) {
        if (cause.empty() || text.ends_with(cause)) continue;
        text += ": ";
        text += cause;
    }
    return text;
}

} // namespace quvix
