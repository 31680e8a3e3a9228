#pragma once
// Small Unicode text operations on UTF-8 strings: trimming by the White_Space property and
// lower- and upper-casing by the full Unicode mapping. Ill-formed UTF-8 is read as U+FFFD.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::core::text {

// Removes characters with the Unicode White_Space property from both ends (space, tab,
// LF, VT, FF, CR, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000); inner white space stays. The result views the input.
std::string_view trim_white_space(std::string_view text);

// True when nothing remains after trimming.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Lower-cases with the full Unicode mapping of every script (U+0130 becomes "i" + U+0307, a
// capital sigma ending a word becomes the final sigma, the Kelvin sign becomes "k"), so ASCII
// comparisons after lower-casing are exact.
std::string to_lower(std::string_view text);
// The same over code points already decoded, for callers that keep the characters.
std::u32string to_lower(std::u32string_view code_points);

// Upper-cases with the full Unicode mapping, which has no context rule (the sharp s becomes
// "SS", a dotless i "I").
std::string to_upper(std::string_view text);

// The number of code points one character becomes under to_lower: 2 for U+0130, else 1
// (the final-sigma rule changes a character, never the count). Lets a caller map each
// position of a lower-cased text back to the character it came from.
std::size_t lower_case_length(char32_t c);

// Unicode's White_Space characters.
bool is_white_space(char32_t c);

// A letter or a number of any script (Unicode's general categories L and N).
bool is_alphanumeric(char32_t c);
// Unicode's Alphabetic property or a number (general category N): besides the letters, the
// vowel signs and other marks Unicode counts as alphabetic (Thai, Devanagari, Arabic ...) and
// the circled letters, which a name written in those scripts keeps.
bool is_alphabetic_or_numeric(char32_t c);

// The code points of UTF-8 text; ill-formed sequences read as U+FFFD, one per skipped byte.
std::u32string decode_utf8(std::string_view text);

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `at`, or 0 where the
// bytes there start none (overlong forms, surrogates and values past U+10FFFF are ill-formed).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Offset of the first byte that does not start or continue a well-formed UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF are ill-formed), or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }
// Why `text` is not UTF-8 at `at` (an offset first_invalid_utf8 gave): "invalid utf-8 sequence of
// N bytes from index I", N the longest start there that could still have become a character, or
// "incomplete utf-8 byte sequence from index I" when the text ends inside that start.
std::string describe_invalid_utf8(std::string_view text, std::size_t at);

// Ill-formed sequences replaced with U+FFFD, one for each byte that starts no character.
std::string to_valid_utf8(std::string_view text);
// The same as a URL reader decodes bytes: one U+FFFD for each broken sequence (its longest start
// that could still have become a character), so "%E2%82" reads as one replacement character.
std::string to_valid_utf8_by_sequence(std::string_view bytes);

// Appends one code point as UTF-8.
void encode_utf8(char32_t cp, std::string& out);

// A path as UTF-8 text (ill-formed sequences become U+FFFD; on Windows an unpaired surrogate),
// for a record or a page.
std::string path_to_text(const std::filesystem::path& path);
// A path as the text the program passes on to itself and to the system, losing nothing: on
// Windows its UTF-16 name as UTF-8, elsewhere the name's own bytes (not always UTF-8).
// `path::string()` would go through the C runtime's code page on Windows, where no non-ASCII
// name survives it.
std::string path_to_utf8(const std::filesystem::path& path);
// The same text, or none when the name is not text (ill-formed UTF-8 on POSIX, an unpaired
// surrogate on Windows): for a name that becomes a record's own name.
std::optional<std::string> path_to_exact_text(const std::filesystem::path& path);
// Its inverse: UTF-8 text (a setting, a record's field, a page's argument) as a path, the same
// path on every system (on Windows the text is not read in the ANSI code page).
std::filesystem::path path_from_text(std::string_view utf8);
// True for "~" alone and for "~/..." or "~\\..." (the forms expand_home_marker expands).
bool has_home_marker(std::string_view utf8);
// A path a user or a client wrote with a leading "~": "~" alone is `home`, "~/" or "~\\" begins
// a path below it (either separator between its parts); any other text is the path it names.
std::filesystem::path expand_home_marker(std::string_view utf8, const std::filesystem::path& home);
// The same marker as a client that joins what follows it to `home` as one path: the rest keeps
// its own separators, and an absolute rest stands alone (Pi's session folder).
std::filesystem::path expand_home_marker_as_one_path(std::string_view utf8, const std::filesystem::path& home);

// True when the UTF-8 text holds a C0 control, DEL or a C1 control (U+0080 to U+009F): any of
// them would let a value break out of the one line a script, an environment or a file gives it.
bool has_control_character(std::string_view text);

} // namespace quvix::core::text
