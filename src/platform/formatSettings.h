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
// the text is not a number.
bool TextToFloat(std::string_view text, char decimalSeparator, double& value);
// Reads a decimal 32-bit integer typed by the user (optional sign, blanks around allowed);
// false when the text is not an integer in range.
bool TextToInteger(std::string_view text, int32_t& value);
