#pragma once
// The text engine's data inside a type layer: a PostScript-like tree of
// dictionaries (<< /Key value >>), arrays ([ ]), strings (( ), UTF-16 after
// a byte-order mark), numbers, names and booleans. The bytes come from the
// file: the parser never recurses, and bounds the depth, the number of
// values and the input's size; anything it cannot read gives no tree.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stratafile {

struct EngineEntry;

struct EngineValue {
    enum class Kind : uint8_t { Null, Bool, Number, String, Name, Array, Dict };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    // String: its bytes, escapes undone (DecodeEngineString reads them);
    // Name: the name without its slash.
    std::string text;
    std::vector<EngineValue> elements;                          // Array
    std::vector<EngineEntry> entries;   // Dict

    // A dictionary's entry; nothing for a missing key or another kind.
    const EngineValue* Find(std::string_view key) const;
    // Entries down a chain of keys.
    const EngineValue* Path(std::initializer_list<std::string_view> keys) const;
    std::optional<double> Number(std::string_view key) const;  // Number, or Bool as 0/1
    std::optional<bool> Bool(std::string_view key) const;
    const std::vector<EngineValue>* Array(std::string_view key) const;
    const std::string* String(std::string_view key) const;
};

struct EngineEntry {
    std::string key;
    EngineValue value;
};

// Real engine data nests about a dozen levels and holds some thousands of
// values; these bounds are far beyond that and keep a hostile block cheap.
inline constexpr unsigned kMaxEngineDepth = 64;
inline constexpr size_t kMaxEngineValues = size_t{1} << 18;
inline constexpr size_t kMaxEngineBytes = size_t{64} << 20;

// The tree of the engine data `bytes`: its outermost dictionary.
std::optional<EngineValue> ParseEngineData(std::span<const uint8_t> bytes);

// The text of a string value's bytes: UTF-16BE after FE FF (lone
// surrogates as U+FFFD), else Latin-1. `unitStarts`, when given, gets for
// each code point the index of its first UTF-16 unit, and then the count of
// units.
std::string DecodeEngineString(std::span<const uint8_t> bytes, std::vector<uint32_t>* unitStarts = nullptr);

}  // namespace stratafile
