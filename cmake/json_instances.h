// The JSON value type, its parser and its serializer are compiled once, in the json_*.cpp units
// beside this header (the tamvex_json library), rather than in every unit that reads or writes
// JSON, about a sixth of each unit's code. Every unit sees these declarations through its
// precompiled header and calls the shared copies. Another type (nlohmann::json, another parser
// input) is still compiled where it is used.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// parse() of a std::string reads through its iterators; of a string_view or a char pointer, through a char
// range.
#define TAMVEX_JSON_READER_INSTANCES(EXTERN)                                                              \
    EXTERN template class nlohmann::detail::json_sax_dom_parser<                                          \
        nlohmann::basic_json<nlohmann::ordered_map>>;                                                     \
    EXTERN template class nlohmann::detail::json_sax_dom_callback_parser<                                 \
        nlohmann::basic_json<nlohmann::ordered_map>>;                                                     \
    EXTERN template class nlohmann::detail::lexer<                                                        \
        nlohmann::basic_json<nlohmann::ordered_map>,                                                      \
        nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                           \
    EXTERN template class nlohmann::detail::lexer<nlohmann::basic_json<nlohmann::ordered_map>,            \
                                                  nlohmann::detail::iterator_input_adapter<const char*>>; \
    EXTERN template class nlohmann::detail::parser<                                                       \
        nlohmann::basic_json<nlohmann::ordered_map>,                                                      \
        nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                           \
    EXTERN template class nlohmann::detail::parser<nlohmann::basic_json<nlohmann::ordered_map>,           \
                                                   nlohmann::detail::iterator_input_adapter<const char*>>;

#define TAMVEX_JSON_VALUE_INSTANCES(EXTERN)                                                                \
    EXTERN template class nlohmann::basic_json<nlohmann::ordered_map>;                                     \
    EXTERN template class nlohmann::ordered_map<std::string, nlohmann::basic_json<nlohmann::ordered_map>>; \
    EXTERN template class std::vector<nlohmann::basic_json<nlohmann::ordered_map>>;

#define TAMVEX_JSON_WRITER_INSTANCES(EXTERN) \
    EXTERN template class nlohmann::detail::serializer<nlohmann::basic_json<nlohmann::ordered_map>>;

TAMVEX_JSON_VALUE_INSTANCES(extern)
TAMVEX_JSON_READER_INSTANCES(extern)
TAMVEX_JSON_WRITER_INSTANCES(extern)
