#pragma once
// A request target's parts as the routes see them: the path percent-decoded, the query split into
// decoded names and values ('+' is a space there).
#include <map>
#include <string>
#include <string_view>

namespace redar::http {

std::string decode_path(std::string_view path);
// A query's name or value: percent-decoded, '+' a space.
std::string decode_query_part(std::string_view part);
std::multimap<std::string, std::string> decode_query(std::string_view query);

}  // namespace redar::http
