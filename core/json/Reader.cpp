#include <string>
#include <string_view>
#include <utility>

#include "core/json/Json.h"
#include "core/json/ScalarToken.h"
#include "core/json/Utf8.h"

namespace json {

namespace {

// Containers nested deeper than this do not parse.
constexpr int kMaxDepth = 64;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char ClosingOf(char open) { return open == '{' ? '}' : ']'; }

// Single-pass reader. A failure inside a nested container makes that container null and
// reading goes on after its closing bracket; a failure in the outermost container, unbalanced
// brackets, an unclosed string or too deep nesting fail the whole text.
class Reader {
public:
    Reader(const char* begin, const char* end) : mPos(begin), mEnd(end) {}

    Value ReadDocument() {
        SkipSpace();
        if (mPos == mEnd || (*mPos != '{' && *mPos != '[')) {
            return Value();
        }
        Value result;
        if (!ReadContainer(result, 1)) {
            return Value();
        }
        SkipSpace();
        return mPos == mEnd ? std::move(result) : Value();
    }

private:
    void SkipSpace() {
        while (mPos < mEnd && IsSpace(*mPos)) {
            ++mPos;
        }
    }

    // Records where a failed container can be skipped from: a point at the container's own
    // level, outside any string.
    bool Fail(const char* resumeAt) {
        mResumeAt = resumeAt;
        return false;
    }

    bool ReadContainer(Value& out, int depth) {
        return *mPos == '{' ? ReadObject(out, depth) : ReadArray(out, depth);
    }

    // Reads a nested container at mPos. A container that fails but whose brackets balance
    // becomes null; only fatal failures are returned.
    bool ReadNested(Value& out, int depth) {
        if (depth > kMaxDepth) {
            mFatal = true;
            return false;
        }
        const char open = *mPos;
        if (ReadContainer(out, depth)) {
            return true;
        }
        if (mFatal || !SkipRest(open, depth)) {
            mFatal = true;
            return false;
        }
        out = Value();
        return true;
    }

    // Moves past the closing bracket of a failed container, scanning from mResumeAt.
    bool SkipRest(char open, int depth) {
        char stack[kMaxDepth];
        int top = 0;
        stack[top++] = open;
        const char* p = mResumeAt;
        while (p < mEnd) {
            const char c = *p;
            if (c == '"') {
                p = SkipString(p);
                if (p == nullptr) {
                    return false;
                }
                continue;
            }
            if (c == '{' || c == '[') {
                if (depth + top > kMaxDepth) {
                    return false;
                }
                stack[top++] = c;
            } else if (c == '}' || c == ']') {
                if (c != ClosingOf(stack[top - 1])) {
                    return false;
                }
                if (--top == 0) {
                    mPos = p + 1;
                    return true;
                }
            }
            ++p;
        }
        return false;
    }

    // Position after the string that opens at p, or nullptr when it is not closed.
    const char* SkipString(const char* p) const {
        for (++p; p < mEnd; ++p) {
            if (*p == '\\') {
                ++p;
            } else if (*p == '"') {
                return p + 1;
            }
        }
        return nullptr;
    }

    bool ReadObject(Value& out, int depth) {
        ++mPos;
        Object object;
        SkipSpace();
        if (mPos < mEnd && *mPos == '}') {
            ++mPos;
            out = Value(std::move(object));
            return true;
        }
        for (;;) {
            if (mPos == mEnd || *mPos != '"') {
                return Fail(mPos);
            }
            std::string key;
            if (!ReadString(key)) {
                return false;
            }
            SkipSpace();
            if (mPos == mEnd || *mPos != ':') {
                return Fail(mPos);
            }
            ++mPos;
            // A later member with the same key replaces the earlier one.
            Value value;
            if (!ReadMember(value, depth)) {
                return false;
            }
            object[std::move(key)] = std::move(value);
            SkipSpace();
            if (mPos < mEnd && *mPos == ',') {
                ++mPos;
                SkipSpace();
                continue;
            }
            if (mPos < mEnd && *mPos == '}') {
                ++mPos;
                out = Value(std::move(object));
                return true;
            }
            return Fail(mPos);
        }
    }

    // A missing member value reads as null before "}" and as 0 before ",".
    bool ReadMember(Value& out, int depth) {
        SkipSpace();
        if (mPos < mEnd && *mPos == '}') {
            return true;
        }
        if (mPos < mEnd && *mPos == ',') {
            out = Value(0);
            return true;
        }
        return ReadElement(out, depth);
    }

    // Empty elements between commas are skipped.
    bool ReadArray(Value& out, int depth) {
        ++mPos;
        Array array;
        for (;;) {
            SkipSpace();
            if (mPos == mEnd) {
                return Fail(mPos);
            }
            if (*mPos == ']') {
                ++mPos;
                out = Value(std::move(array));
                return true;
            }
            if (*mPos == ',') {
                ++mPos;
                continue;
            }
            Value element;
            if (!ReadElement(element, depth)) {
                return false;
            }
            array.push_back(std::move(element));
            SkipSpace();
            if (mPos < mEnd && *mPos == ',') {
                ++mPos;
            } else if (mPos == mEnd || *mPos != ']') {
                return Fail(mPos);
            }
        }
    }

    bool ReadElement(Value& out, int depth) {
        if (mPos == mEnd) {
            return Fail(mPos);
        }
        const char c = *mPos;
        if (c == '{' || c == '[') {
            return ReadNested(out, depth + 1);
        }
        if (c == '"') {
            std::string text;
            if (!ReadString(text)) {
                return false;
            }
            out = Value(std::move(text));
            return true;
        }
        return ReadScalar(out);
    }

    // A token runs to the next ",", "}" or "]"; white space inside it is dropped.
    bool ReadScalar(Value& out) {
        const char* start = mPos;
        bool hasSpace = false;
        const char* p = mPos;
        for (; p < mEnd; ++p) {
            const char c = *p;
            if (c == ',' || c == '}' || c == ']') {
                break;
            }
            if (c == '{' || c == '[') {
                return Fail(start);
            }
            hasSpace = hasSpace || IsSpace(c);
        }
        mPos = p;
        std::string_view token(start, static_cast<std::size_t>(p - start));
        std::string compact;
        if (hasSpace) {
            for (char c : token) {
                if (!IsSpace(c)) {
                    compact.push_back(c);
                }
            }
            token = compact;
        }
        return ParseToken(token, out) ? true : Fail(start);
    }

    // Reads the string that opens at mPos; \uXXXX escapes (surrogate pairs too) become UTF-8.
    bool ReadString(std::string& out) {
        const char* start = mPos;
        const char* p = mPos + 1;
        const char* run = p;
        while (p < mEnd) {
            const char c = *p;
            if (c == '"') {
                out.append(run, p);
                mPos = p + 1;
                return true;
            }
            if (c != '\\') {
                ++p;
                continue;
            }
            out.append(run, p);
            if (p + 1 == mEnd) {
                break;
            }
            const char kind = p[1];
            p += 2;
            switch (kind) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u':
                    if (!ReadUnicodeEscape(p, out)) {
                        return Fail(start);
                    }
                    break;
                default: break;  // an unknown escape is dropped
            }
            run = p;
        }
        mFatal = true;  // unclosed string
        return false;
    }

    // Four hex digits at p, advancing p past them.
    bool ReadHex4(const char*& p, char32_t& value) const {
        if (mEnd - p < 4) {
            return false;
        }
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexDigit(p[i]);
            if (digit < 0) {
                return false;
            }
            value = (value << 4) | static_cast<char32_t>(digit);
        }
        p += 4;
        return true;
    }

    // p follows "\u". A surrogate without its partner becomes U+FFFD.
    bool ReadUnicodeEscape(const char*& p, std::string& out) const {
        char32_t unit = 0;
        if (!ReadHex4(p, unit)) {
            return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && mEnd - p >= 2 && p[0] == '\\' && p[1] == 'u') {
            const char* next = p + 2;
            char32_t low = 0;
            if (ReadHex4(next, low) && low >= 0xDC00 && low <= 0xDFFF) {
                p = next;
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                return true;
            }
        }
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
        return true;
    }

    const char* mPos;
    const char* mEnd;
    const char* mResumeAt = nullptr;
    bool mFatal = false;
};

}  // namespace

Value Deserialize(const std::string& text) {
    return Reader(text.data(), text.data() + text.size()).ReadDocument();
}

}  // namespace json
