#include "text/EngineData.h"

#include <charconv>
#include <cstring>
#include <utility>

#include "io/Utf8.h"

namespace stratafile {

namespace {

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == '\f'; }

bool IsDelimiter(uint8_t c) {
    return IsSpace(c) || c == '/' || c == '[' || c == ']' || c == '<' || c == '>' || c == '(' || c == ')';
}

// The values still open: a dictionary waiting for its next key or for the
// value of `key`, or an array. Only the innermost one grows, so pointers to
// those around it stay valid.
struct Frame {
    EngineValue* container;
    std::string key;
    bool hasKey = false;
};

class Parser {
public:
    explicit Parser(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    std::optional<EngineValue> Run() {
        SkipSpace();
        if (!Consume("<<")) return std::nullopt;
        EngineValue root;
        root.kind = EngineValue::Kind::Dict;
        stack_.push_back(Frame{&root, {}, false});
        while (!stack_.empty()) {
            SkipSpace();
            if (at_ >= bytes_.size()) return std::nullopt;  // truncated: a value is still open
            if (!Step()) return std::nullopt;
        }
        return root;
    }

private:
    bool Step() {
        Frame& top = stack_.back();
        const bool inDict = top.container->kind == EngineValue::Kind::Dict;
        const uint8_t c = bytes_[at_];
        if (inDict && !top.hasKey) {
            if (Consume(">>")) {
                stack_.pop_back();
                return true;
            }
            if (c != '/') return false;
            ++at_;
            top.key = Word();
            top.hasKey = true;
            return true;
        }
        if (!inDict && c == ']') {
            ++at_;
            stack_.pop_back();
            return true;
        }
        EngineValue value;
        bool opens = false;
        if (Consume("<<")) {
            value.kind = EngineValue::Kind::Dict;
            opens = true;
        } else if (c == '[') {
            ++at_;
            value.kind = EngineValue::Kind::Array;
            opens = true;
        } else if (c == '(') {
            ++at_;
            value.kind = EngineValue::Kind::String;
            if (!StringBytes(value.text)) return false;
        } else if (c == '/') {
            ++at_;
            value.kind = EngineValue::Kind::Name;
            value.text = Word();
        } else {
            const std::string word = Word();
            if (word.empty()) return false;  // a stray delimiter
            if (word == "true" || word == "false") {
                value.kind = EngineValue::Kind::Bool;
                value.boolean = word == "true";
            } else if (!ParseNumber(word, value.number)) {
                if (word != "null") return false;
            } else {
                value.kind = EngineValue::Kind::Number;
            }
        }
        if (++values_ > kMaxEngineValues) return false;
        if (opens && stack_.size() >= kMaxEngineDepth) return false;
        EngineValue* placed = nullptr;
        if (inDict) {
            top.container->entries.push_back(EngineEntry{std::move(top.key), std::move(value)});
            top.key.clear();
            top.hasKey = false;
            placed = &top.container->entries.back().value;
        } else {
            top.container->elements.push_back(std::move(value));
            placed = &top.container->elements.back();
        }
        if (opens) stack_.push_back(Frame{placed, {}, false});
        return true;
    }

    static bool ParseNumber(const std::string& word, double& out) {
        const char* first = word.data();
        const char* last = first + word.size();
        if (first != last && *first == '+') ++first;
        const auto [end, error] = std::from_chars(first, last, out);
        return error == std::errc() && end == last;
    }

    void SkipSpace() {
        while (at_ < bytes_.size() && IsSpace(bytes_[at_])) ++at_;
    }

    bool Consume(const char* token) {
        const size_t length = std::strlen(token);
        if (bytes_.size() - at_ < length || std::memcmp(bytes_.data() + at_, token, length) != 0) return false;
        at_ += length;
        return true;
    }

    std::string Word() {
        const size_t start = at_;
        while (at_ < bytes_.size() && !IsDelimiter(bytes_[at_])) ++at_;
        return std::string(reinterpret_cast<const char*>(bytes_.data() + start), at_ - start);
    }

    // After the opening parenthesis: bytes up to the unescaped closing one.
    // A backslash takes the next byte as it is.
    bool StringBytes(std::string& out) {
        while (at_ < bytes_.size()) {
            const uint8_t c = bytes_[at_++];
            if (c == ')') return true;
            if (c == '\\') {
                if (at_ >= bytes_.size()) return false;
                out.push_back(static_cast<char>(bytes_[at_++]));
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        return false;  // unterminated
    }

    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    size_t values_ = 0;
    std::vector<Frame> stack_;
};

}  // namespace

const EngineValue* EngineValue::Find(std::string_view key) const {
    for (const EngineEntry& entry : entries) {
        if (entry.key == key) return &entry.value;
    }
    return nullptr;
}

const EngineValue* EngineValue::Path(std::initializer_list<std::string_view> keys) const {
    const EngineValue* value = this;
    for (std::string_view key : keys) {
        value = value->Find(key);
        if (!value) return nullptr;
    }
    return value;
}

std::optional<double> EngineValue::Number(std::string_view key) const {
    const EngineValue* value = Find(key);
    if (!value) return std::nullopt;
    if (value->kind == Kind::Number) return value->number;
    if (value->kind == Kind::Bool) return value->boolean ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<bool> EngineValue::Bool(std::string_view key) const {
    const EngineValue* value = Find(key);
    if (!value) return std::nullopt;
    if (value->kind == Kind::Bool) return value->boolean;
    if (value->kind == Kind::Number) return value->number != 0;
    return std::nullopt;
}

const std::vector<EngineValue>* EngineValue::Array(std::string_view key) const {
    const EngineValue* value = Find(key);
    return value && value->kind == Kind::Array ? &value->elements : nullptr;
}

const std::string* EngineValue::String(std::string_view key) const {
    const EngineValue* value = Find(key);
    return value && value->kind == Kind::String ? &value->text : nullptr;
}

std::optional<EngineValue> ParseEngineData(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxEngineBytes) return std::nullopt;
    return Parser(bytes).Run();
}

std::string DecodeEngineString(std::span<const uint8_t> bytes, std::vector<uint32_t>* unitStarts) {
    std::string out;
    if (unitStarts) unitStarts->clear();
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        const size_t units = (bytes.size() - 2) / 2;
        auto unitAt = [&](size_t i) { return uint32_t(bytes[2 + 2 * i]) << 8 | bytes[3 + 2 * i]; };
        for (size_t i = 0; i < units; ++i) {
            if (unitStarts) unitStarts->push_back(static_cast<uint32_t>(i));
            uint32_t unit = unitAt(i);
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
                const uint32_t low = unitAt(i + 1);
                if (low >= 0xDC00 && low < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
            AppendUtf8(out, unit);
        }
        if (unitStarts) unitStarts->push_back(static_cast<uint32_t>(units));
        return out;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (unitStarts) unitStarts->push_back(static_cast<uint32_t>(i));
        AppendUtf8(out, bytes[i]);
    }
    if (unitStarts) unitStarts->push_back(static_cast<uint32_t>(bytes.size()));
    return out;
}

}  // namespace stratafile
