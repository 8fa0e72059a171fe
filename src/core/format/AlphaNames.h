#pragma once
// The names of a document's extra channels, as its image resources record
// them: the Unicode list (resource 1045) and the older Pascal-string list
// (resource 1006). Damaged lists give the names that are whole.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace stratafile {

// Resource 1006: length-prefixed byte strings. Text that is valid UTF-8 is
// kept; any other is taken as Latin-1. Both come back as UTF-8.
std::vector<std::string> ParsePascalNames(std::span<const uint8_t> data);

// Resource 1045: a 4-byte count of UTF-16 code units, then the big-endian
// units, per name. Trailing NULs are dropped; unpaired surrogates become
// U+FFFD. Comes back as UTF-8.
std::vector<std::string> ParseUnicodeNames(std::span<const uint8_t> data);

}  // namespace stratafile
