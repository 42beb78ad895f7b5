#pragma once
// Number texts. The file form of a Float is locale-independent; what the user sees and types
// uses the decimal separator of his regional settings.
#include <cstdint>
#include <string>
#include <string_view>

// The user's decimal separator (from the locale at first use); tests may set it.
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// The file form: 16 significant digits, shortest general form, "." (12.5, 3, 1e-05, 1e+16).
std::string FloatToFileText(double value);
// The shown form: at most 15 significant digits, shortest general form, the given separator.
std::string FloatToText15(double value, char decimalSeparator);
// Reads a Float typed by the user with the given separator (blanks around allowed); false when
// the text is not a number or lies beyond the range (see ReadsAsLargestDouble).
bool TextToFloat(std::string_view text, char decimalSeparator, double& value);
// The one rule for a number beyond the largest double (1.7976931348623157e+308): the program
// shows it as 1.79769313486232e+308 and writes it as 1.797693134862316e+308, both past it, so a
// text that overflows a double yet is at most 1.79769313486232e+308 stands for the largest
// double; one beyond it is an overflow. True when the unsigned decimal number (digits with an
// optional "." and an optional exponent) lies from 1e+308 up to that bound, exactly; ask only
// for a text that overflowed.
bool ReadsAsLargestDouble(std::string_view number);
// Reads a decimal 32-bit integer typed by the user (optional sign, blanks around allowed);
// false when the text is not an integer in range.
bool TextToInteger(std::string_view text, int32_t& value);
