#pragma once

#include <cstdint>
#include <string>

// Small helpers the core controller's files share.
namespace corectrl {

// Whether anything stands at the path (a link is not followed).
bool pathExists(const std::string& path);
// The first line of a file; read tells whether there was one.
std::string firstLine(const std::string& path, bool& read);
// A whole word of decimal digits (a sign allowed for the signed form) within the type's range.
bool parseDecimal(const std::string& word, int32_t& value);
bool parseUnsigned(const std::string& word, uint32_t& value);

}  // namespace corectrl
