#include "platform/formatSettings.h"

#include <charconv>
#include <cstdlib>
#include <clocale>
#include <cmath>
#include <langinfo.h>
#include <limits>
#include <locale.h>

namespace {

char ChosenSeparator = 0;  // 0 until first use

char SeparatorFromLocale() {
  // The user's numeric settings without touching the process's own locale.
  locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return '.';
  const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
  char result = '.';
  // A separator that is not one single byte cannot be typed into the code page text.
  if (radix != nullptr && radix[0] != 0 && radix[1] == 0 &&
      static_cast<unsigned char>(radix[0]) < 0x80)
    result = radix[0];
  ::freelocale(loc);
  return result;
}

// The general form with the given number of significant digits: plain notation while the
// exponent is from -5 up to digits - 1, exponent notation (e+NN) outside; trailing zeros go.
std::string GeneralForm(double value, int digits, char separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Negative zero ends here too, so it is written without a sign.
  if (value == 0) return "0";

  char buf[64];
  // One digit stands before the point, so digits - 1 after it give the wanted total. The exponent
  // is read after rounding: 999999999999999.9 at 15 digits becomes 1e+15.
  const auto res =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
  const char* p = buf;
  const char* end = res.ptr;
  const bool negative = *p == '-';
  if (negative) ++p;
  char mantissa[32];
  int count = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') mantissa[count++] = *p;
  int exponent = 0;
  // from_chars takes a minus but no plus, so a "+" is stepped over.
  if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  while (count > 1 && mantissa[count - 1] == '0') --count;

  std::string out;
  out.reserve(32);
  if (negative) out += '-';
  // 0.0001 stays plain and 0.00001 becomes 1e-05.
  if (exponent < -4 || exponent >= digits) {
    out += mantissa[0];
    if (count > 1) {
      out += separator;
      out.append(mantissa + 1, count - 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int absExp = exponent < 0 ? -exponent : exponent;
    if (absExp < 10) out += '0';
    out += std::to_string(absExp);
  } else if (exponent < 0) {
    out += '0';
    out += separator;
    // 0.0125 has the digits 125 and exponent -2, hence one zero after the separator.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(mantissa, count);
  } else {
    // 1500 has the digits 15 and four integer places, so two zeros are added back; 12.5 has two
    // places and splits after "12".
    const int intDigits = exponent + 1;
    if (count <= intDigits) {
      out.append(mantissa, count);
      out.append(static_cast<size_t>(intDigits - count), '0');
    } else {
      out.append(mantissa, intDigits);
      out += separator;
      out.append(mantissa + intDigits, count - intDigits);
    }
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

char DecimalSeparator() {
  if (ChosenSeparator == 0) ChosenSeparator = SeparatorFromLocale();
  return ChosenSeparator;
}

// Setting 0 makes the next DecimalSeparator call read the locale again.
void SetDecimalSeparator(char separator) { ChosenSeparator = separator; }

std::string FloatToFileText(double value) { return GeneralForm(value, 16, '.'); }

std::string FloatToText15(double value, char decimalSeparator) {
  return GeneralForm(value, 15, decimalSeparator);
}

bool TextToFloat(std::string_view text, char decimalSeparator, double& value) {
  text = Trimmed(text);
  // Rebuild the number with "." so that the parse does not depend on the process's locale;
  // only the user's separator is accepted as the decimal point.
  std::string normal;
  normal.reserve(text.size());
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int mantissaDigits = 0;
  while (i < text.size() && IsDigit(text[i])) {
    normal += text[i++];
    ++mantissaDigits;
  }
  if (i < text.size() && text[i] == decimalSeparator) {
    normal += '.';
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      normal += text[i++];
      ++mantissaDigits;
    }
  }
  if (mantissaDigits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    normal += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal += text[i++];
    int expDigits = 0;
    while (i < text.size() && IsDigit(text[i])) {
      normal += text[i++];
      ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  if (i != text.size()) return false;
  // strtod in the "C" locale tells an overflow (no number) from an underflow (zero).
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* stop = nullptr;
  const double parsed = ::strtod_l(normal.c_str(), &stop, cLocale);
  if (stop != normal.c_str() + normal.size()) return false;
  if (std::isinf(parsed)) {
    if (!ReadsAsLargestDouble(normal)) return false;
    value = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    return true;
  }
  value = negative ? -parsed : parsed;
  return true;
}

bool ReadsAsLargestDouble(std::string_view number) {
  // The number as 0.<digits> times ten to the power of scale, digits without leading or
  // trailing zeros, compared with the bound in the same form: exact, whatever the text's length.
  constexpr std::string_view BoundDigits = "179769313486232";
  constexpr int64_t BoundScale = 309;
  std::string digits;
  int64_t scale = 0;
  size_t i = 0;
  bool point = false, any = false;
  for (; i < number.size(); ++i) {
    const char c = number[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!IsDigit(c)) break;
    any = true;
    if (digits.empty() && c == '0') {
      if (point) --scale;  // a zero after the point and before the first digit
      continue;
    }
    digits += c;
    if (!point) ++scale;
  }
  if (!any) return false;
  if (i < number.size()) {
    if (number[i] != 'e' && number[i] != 'E') return false;
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    if (i == number.size()) return false;
    int64_t exponent = 0;
    for (; i < number.size(); ++i) {
      if (!IsDigit(number[i])) return false;
      if (exponent < 1000000000) exponent = exponent * 10 + (number[i] - '0');
    }
    scale += negative ? -exponent : exponent;
  }
  if (digits.empty() || scale != BoundScale) return false;  // zero, below 1e+308 or beyond 1e+309
  while (digits.back() == '0') digits.pop_back();
  return digits <= BoundDigits;
}

bool TextToInteger(std::string_view text, int32_t& value) {
  text = Trimmed(text);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // The bound is 2147483648, one past the maximum, because -2147483648 is valid. Testing after
    // each digit also keeps the 64-bit sum from overflowing.
    if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  const int64_t result = negative ? -magnitude : magnitude;
  // Refuses 2147483648 when it has no minus sign.
  if (result > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(result);
  return true;
}
