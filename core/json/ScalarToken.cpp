/*
 * Turns one scalar token into a Value. The literal words are matched first, then the token is
 * checked by hand against a number grammar, and only a token that passes is converted. Integers
 * that fit 32 bits become IntVal straight from the scanned digits. Every other number goes through
 * std::from_chars, with strtod_l in the C locale as the fallback when from_chars reports the value
 * out of range.
 */
#include "core/json/ScalarToken.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <system_error>

namespace json {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Compares against a lowercase word, folding only ASCII capitals in the token, so "TRUE" and
// "tRuE" both match "true".
bool EqualsIgnoreCase(std::string_view token, std::string_view word) {
    if (token.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

// Out-of-range text: overflow fails, underflow gives the nearest double (zero or subnormal).
bool ConvertOutOfRange(std::string_view digits, double& value) {
    // Created once on first use and reused; the C locale keeps "." as the decimal point whatever
    // locale the process has set.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string text(digits);
    // strtod_l returns HUGE_VAL (infinity for IEEE doubles) on overflow and the nearest
    // representable value on underflow, so only an infinite result fails; e.g. "1e400" fails while
    // "1e-400" gives 0.
    value = strtod_l(text.c_str(), nullptr, cLocale);
    return !std::isinf(value);
}

bool ConvertDouble(std::string_view digits, double& value) {
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // On result_out_of_range from_chars leaves value untouched, so the text is converted a second
    // time to tell overflow from underflow.
    if (result.ec == std::errc::result_out_of_range) {
        return ConvertOutOfRange(digits, value);
    }
    // The whole token must be consumed; a leftover character fails the conversion.
    return result.ec == std::errc() && result.ptr == digits.data() + digits.size();
}

}  // namespace

bool ParseToken(std::string_view token, Value& out) {
    if (token.empty()) {
        out = Value(0);
        return true;
    }
    if (EqualsIgnoreCase(token, "true") || EqualsIgnoreCase(token, "false")) {
        // Only "true" has four letters, so the length picks the boolean.
        out = Value(token.size() == 4);
        return true;
    }
    if (EqualsIgnoreCase(token, "null")) {
        out = Value();
        return true;
    }

    // [+-]digits[.digits*][(e|E)[+-]digits]
    std::size_t i = 0;
    const bool negative = token[0] == '-';
    if (token[0] == '+' || negative) {
        ++i;
    }
    const std::size_t digitsStart = i;
    std::uint64_t magnitude = 0;
    for (; i < token.size() && IsDigit(token[i]); ++i) {
        // Digits stop accumulating once magnitude passes 0xFFFFFFFF, which keeps it inside 64 bits
        // for any token length and still above both limits below; e.g. "99999999999999999999"
        // stops at 9999999999 and takes the double path.
        if (magnitude <= 0xFFFFFFFFu) {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(token[i] - '0');
        }
    }
    // A sign with no digits, or a token starting with ".", fails here.
    if (i == digitsStart) {
        return false;
    }
    bool integral = true;
    if (i < token.size() && token[i] == '.') {
        integral = false;
        // Digits after the point are optional, so "1." is accepted.
        for (++i; i < token.size() && IsDigit(token[i]); ++i) {
        }
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        integral = false;
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
            ++i;
        }
        const std::size_t exponentStart = i;
        for (; i < token.size() && IsDigit(token[i]); ++i) {
        }
        // An exponent marker needs at least one digit: "1e" and "1e+" fail.
        if (i == exponentStart) {
            return false;
        }
    }
    // Anything after the grammar, as in "12abc" or "0x1F", fails the token.
    if (i != token.size()) {
        return false;
    }

    // The negative limit is one larger, so "-2147483648" becomes IntVal while "2147483648" becomes
    // DoubleVal.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    if (integral && magnitude <= limit) {
        // Negation happens in 64 bits, where 2147483648 fits, before narrowing to int.
        const std::int64_t signedValue = negative ? -static_cast<std::int64_t>(magnitude)
                                                  : static_cast<std::int64_t>(magnitude);
        out = Value(static_cast<int>(signedValue));
        return true;
    }
    // from_chars takes no "+".
    const std::string_view number = token[0] == '+' ? token.substr(1) : token;
    double value = 0.0;
    if (!ConvertDouble(number, value)) {
        return false;
    }
    out = Value(value);
    return true;
}

}  // namespace json
