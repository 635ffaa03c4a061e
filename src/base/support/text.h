#pragma once
// Text forms shared by messages and writers.
#include <string>
#include <string_view>

namespace vorn {

// A binary64 as shortest round-trip digits laid out in fixed notation, never with an exponent:
// 2^70 is "1180591620717411300000", 1e-7 is "0.0000001", 1.0 is "1", -0.0 is "-0",
// NaN is "NaN" and the infinities "inf" / "-inf".
std::string display_f64(double x);

// The quoted debug form of a string: surrounded by double quotes, with \" \\ \n \r \t \0
// escaped and other control characters written as \u{hex}.
std::string debug_quote(std::string_view s);

// True for the code points of the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Removes leading and trailing Unicode white space from UTF-8 text.
std::string_view trim_unicode(std::string_view s);
std::string_view trim_unicode_start(std::string_view s);
std::string_view trim_unicode_end(std::string_view s);

}  // namespace vorn
