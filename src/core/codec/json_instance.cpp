// The one place where the members of the JSON value types (ours and nlohmann's default one),
// their readers and their writers are compiled (core/codec/json.h declares them extern for
// every other file).
#include "core/codec/json.h"

// Explicit instantiation definitions emit the non-template members of each class into this one
// object file, first for the type that keeps object keys in insertion order, then for the default
// one. Member templates are not covered and still compile where they are used. A type declared
// extern but dropped here leaves its users with undefined symbols at link time.
template class nlohmann::basic_json<nlohmann::ordered_map>;
template class nlohmann::detail::serializer<quvix::Json>;
// The adapter type is part of the lexer's type, so pointer input and `std::string` input need
// separate instantiations.
template class nlohmann::detail::lexer<quvix::Json, nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::lexer<quvix::Json,
                                       nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
template class nlohmann::detail::parser<quvix::Json, nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::parser<quvix::Json,
                                        nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
template class nlohmann::detail::json_sax_dom_parser<quvix::Json>;
// The parser picks this handler over the plain one when a parse is given a callback.
template class nlohmann::detail::json_sax_dom_callback_parser<quvix::Json>;

// `basic_json<>` keeps its keys sorted in a `std::map` and is an unrelated type, so nothing
// instantiated above serves it.
template class nlohmann::basic_json<>;
template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::lexer<nlohmann::json,
                                       nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
template class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::parser<nlohmann::json,
                                        nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
