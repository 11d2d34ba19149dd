/*
 * Serializes a json::Value tree into compact JSON text appended to a caller-owned string.
 * Serialize writes only when the top value is an object or an array. WriteValue dispatches on the
 * value's type, and WriteObject and WriteArray call back into it for each member, putting a comma
 * before every element but the first. Strings are escaped while valid multibyte sequences pass
 * through unchanged, and non-finite numbers become null.
 */
#include <charconv>
#include <cmath>
#include <string>

#include "core/json/Json.h"
#include "core/json/Utf8.h"

namespace json {

// Compact writer; numbers are formatted without the C locale's help, so the decimal separator
// is always a point.
class Writer {
public:
    explicit Writer(std::string& out) : mOut(out) {}

    void WriteValue(const Value& value) {
        switch (value.mValueType) {
            case NullVal: mOut += "null"; break;
            case BoolVal: mOut += value.mBoolVal ? "true" : "false"; break;
            case IntVal: WriteInt(value.mIntVal); break;
            case FloatVal: WriteDouble(static_cast<double>(value.mFloatVal)); break;
            case DoubleVal: WriteDouble(value.mDoubleVal); break;
            case StringVal: WriteString(value.mStringVal); break;
            case ObjectVal: WriteObject(value.mObjectVal); break;
            case ArrayVal: WriteArray(value.mArrayVal); break;
        }
    }

    void WriteObject(const Object& object) {
        mOut.push_back('{');
        bool first = true;
        for (const auto& member : object) {
            if (!first) {
                mOut.push_back(',');
            }
            first = false;
            WriteString(member.first);
            mOut.push_back(':');
            WriteValue(member.second);
        }
        mOut.push_back('}');
    }

    void WriteArray(const Array& array) {
        mOut.push_back('[');
        bool first = true;
        for (const auto& element : array) {
            if (!first) {
                mOut.push_back(',');
            }
            first = false;
            WriteValue(element);
        }
        mOut.push_back(']');
    }

private:
    void WriteInt(int value) {
        // A 32-bit int's longest text, "-2147483648", has 11 characters, so 16 bytes are enough.
        char buffer[16];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        mOut.append(buffer, result.ptr);
    }

    // Fixed notation with six decimals, as "%f" gives. NaN and infinities have no JSON text
    // and are written as null.
    void WriteDouble(double value) {
        if (!std::isfinite(value)) {
            mOut += "null";
            return;
        }
        // The largest finite double has 309 integer digits; with a sign, a point and six decimals
        // that is 317 characters, well within 500.
        char buffer[500];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
        mOut.append(buffer, result.ptr);
    }

    void WriteString(const std::string& text) {
        static const char kHex[] = "0123456789abcdef";
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* end = p + text.size();
        // run marks the first byte not yet copied, so plain bytes are appended in one piece per
        // run rather than one at a time.
        const auto* run = p;
        mOut.push_back('"');
        while (p < end) {
            const unsigned char c = *p;
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                ++p;
                continue;
            }
            if (c >= 0x80) {
                // A nonzero length skips the whole sequence unchanged; a zero length falls
                // through, and the single byte is escaped.
                const std::size_t length = Utf8SequenceLength(p, end);
                if (length != 0) {
                    p += length;
                    continue;
                }
            }
            mOut.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
            switch (c) {
                case '"': mOut += "\\\""; break;
                case '\\': mOut += "\\\\"; break;
                case 8: mOut += "\\b"; break;
                case 9: mOut += "\\t"; break;
                case 10: mOut += "\\n"; break;
                case 12: mOut += "\\f"; break;
                case 13: mOut += "\\r"; break;
                default: {
                    const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
                    mOut.append(escape, sizeof escape);
                }
            }
            // The next run starts just after the escaped byte.
            run = ++p;
        }
        mOut.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
        mOut.push_back('"');
    }

    std::string& mOut;
};

std::string Serialize(const Value& value) {
    std::string out;
    const ValueType type = value.GetType();
    // A top-level scalar, including null, yields an empty string.
    if (type == ObjectVal || type == ArrayVal) {
        Writer(out).WriteValue(value);
    }
    return out;
}

}  // namespace json
