/*
 * Turns dates and Yes/No values into text and back, with a date held as the number yyyymmdd. Each
 * date reader splits its text into year, month and day and ends in MakeDate, the one calendar
 * check, and the result parameter is written only on success. The user's text depends on Form,
 * which is shared by all threads: it is filled from the locale at first use or by
 * SetShortDateForm, under the mutex Choosing, and Chosen tells when it may be read. Packet text
 * and ISO text do not depend on Form.
 */
#include "table/fieldText.h"

#include <atomic>
#include <langinfo.h>
#include <mutex>
#include <locale.h>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII letters only and independent of the locale; a byte beyond ASCII equals only itself.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The month must already be 1 to 12, as it indexes the table. Leap years: 2024 and 2000 give 29
// days, 1900 gives 28.
int DaysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
  return days[month - 1];
}

bool MakeDate(int year, int month, int day, int32_t& yyyymmdd) {
  // The order of the tests matters: DaysIn is reached only with a month that its table has.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month))
    return false;
  // 2024, 5, 1 gives 20240000 + 500 + 1 = 20240501, so dates compare as plain numbers.
  yyyymmdd = year * 10000 + month * 100 + day;
  return true;
}

// Reads 1 to maxDigits digits at text[i]; exactly maxDigits when exact.
bool Number(std::string_view text, size_t& i, size_t maxDigits, bool exact, int& value) {
  const size_t start = i;
  value = 0;
  while (i < text.size() && IsDigit(text[i]) && i - start < maxDigits) value = value * 10 + (text[i++] - '0');
  const size_t n = i - start;
  if (n == 0 || (exact && n != maxDigits)) return false;
  // A digit left over means the number was too long: "123" with maxDigits 2 stops after 12 and
  // fails on the 3. On failure i and value may already have moved, so a caller that tries another
  // form must reset i.
  return i >= text.size() || !IsDigit(text[i]);
}

// Fills from the last digit back, which gives the leading zeros: 5 with 2 digits is "05". The
// buffer allows 4 digits at most.
void Put(std::string& out, int value, int digits) {
  char buf[4];
  for (int k = digits - 1; k >= 0; --k) {
    buf[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<size_t>(digits));
}

// Read on worker threads (imports, filters): the first use takes the locale's form once.
std::atomic<bool> Chosen{false};
std::mutex Choosing;
TDateForm Form;

TDateForm FormFromLocale() {
  TDateForm form;
  // Opens the environment's locale as an object of its own, so the process's global locale stays
  // as it is. If that fails, the default form of TDateForm is used.
  locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return form;
  const char* pattern = ::nl_langinfo_l(D_FMT, loc);
  // Must run before freelocale, since the pattern belongs to loc. A pattern that cannot be read
  // leaves form at its defaults.
  if (pattern != nullptr) DateFormFromLocalePattern(pattern, form);
  ::freelocale(loc);
  return form;
}

}  // namespace

bool IsValidDate(int32_t yyyymmdd) {
  int32_t same = 0;
  // Only the verdict is wanted, so the rebuilt number is dropped. 20240501 splits into 2024, 5 and
  // 1.
  return yyyymmdd > 0 && MakeDate(yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100, same);
}

bool ReadPacketDate(std::string_view text, int32_t& yyyymmdd) {
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    // The ISO form that other programs write; the writer gives the eight digits.
    std::string digits;
    digits.append(text.substr(0, 4)).append(text.substr(5, 2)).append(text.substr(8, 2));
    // Calls itself once only: digits now has eight characters, and a non-digit among them is
    // refused below.
    return ReadPacketDate(digits, yyyymmdd);
  }
  if (text.size() != 8) return false;
  // Eight digits make at most 99999999, which fits in int32_t.
  int32_t v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  if (!IsValidDate(v)) return false;
  yyyymmdd = v;
  return true;
}

char* WritePacketDate(char* p, int32_t yyyymmdd) {
  // From the last digit back, so a small year keeps its zeros: 10101 becomes "00010101".
  for (int k = 7; k >= 0; --k) {
    p[k] = static_cast<char>('0' + yyyymmdd % 10);
    yyyymmdd /= 10;
  }
  return p + 8;
}

bool ReadPacketBoolean(std::string_view text, bool& value) {
  if (EqualNoCase(text, "TRUE")) value = true;
  else if (EqualNoCase(text, "FALSE")) value = false;
  else return false;
  return true;
}

const TDateForm& ShortDateForm() {
  // The acquire pairs with the release stores of Chosen: a thread that sees true also sees the
  // finished Form. The second test, under the lock, keeps a thread that waited from reading the
  // locale again.
  if (!Chosen.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(Choosing);
    if (!Chosen.load(std::memory_order_relaxed)) {
      Form = FormFromLocale();
      Chosen.store(true, std::memory_order_release);
    }
  }
  return Form;
}

bool SetShortDateForm(std::string_view pattern) {
  // Built aside and copied to Form only when the whole pattern has been accepted.
  TDateForm form;
  size_t i = 0;
  char separator = 0;
  bool seen[3] = {false, false, false};
  for (int part = 0; part < 3; ++part) {
    if (i >= pattern.size()) return false;
    const char c = Lower(pattern[i]);
    size_t n = 0;
    while (i < pattern.size() && Lower(pattern[i]) == c) ++i, ++n;
    const int which = c == 'd' ? 0 : c == 'm' ? 1 : c == 'y' ? 2 : -1;
    if (which < 0 || seen[which]) return false;
    if ((which < 2 && n > 2) || (which == 2 && n != 4)) return false;
    seen[which] = true;
    form.Order[part] = c;
    if (which == 0) form.PadDay = n == 2;
    if (which == 1) form.PadMonth = n == 2;
    if (part < 2) {
      // Both separators must be the same: "dd.mm/yyyy" fails at the "/".
      if (i >= pattern.size() || IsDigit(pattern[i]) || (separator != 0 && pattern[i] != separator)) return false;
      separator = pattern[i++];
    }
  }
  if (i != pattern.size()) return false;
  form.Separator = separator;
  const std::lock_guard<std::mutex> lock(Choosing);
  Form = form;
  // Also keeps a later first use from replacing this form with the locale's.
  Chosen.store(true, std::memory_order_release);
  return true;
}

bool DateFormFromLocalePattern(std::string_view pattern, TDateForm& form) {
  // These two shorthands stand for whole dates, so they are spelled out for the loop below.
  if (pattern == "%D") pattern = "%m/%d/%y";
  if (pattern == "%F") pattern = "%Y-%m-%d";
  TDateForm made;
  size_t i = 0;
  char separator = 0;
  bool seen[3] = {false, false, false};
  for (int part = 0; part < 3; ++part) {
    if (i >= pattern.size() || pattern[i] != '%') return false;
    ++i;
    bool pad = true;
    // Either flag means that no leading zero is shown; %e below means the same for the day.
    if (i < pattern.size() && (pattern[i] == '-' || pattern[i] == '_')) pad = false, ++i;
    if (i >= pattern.size()) return false;
    const char c = pattern[i++];
    char which = 0;
    if (c == 'd') which = 'd';
    else if (c == 'e') which = 'd', pad = false;
    else if (c == 'm') which = 'm';
    else if (c == 'y' || c == 'Y') which = 'y';
    else return false;
    const int k = which == 'd' ? 0 : which == 'm' ? 1 : 2;
    if (seen[k]) return false;
    seen[k] = true;
    made.Order[part] = which;
    if (which == 'd') made.PadDay = pad;
    if (which == 'm') made.PadMonth = pad;
    if (part < 2) {
      // The separator is the first byte between the parts ("d. m. yyyy" reads as ".").
      if (i >= pattern.size() || pattern[i] == '%') return false;
      const char s = pattern[i];
      if (separator != 0 && s != separator) return false;
      separator = s;
      while (i < pattern.size() && pattern[i] != '%') ++i;
    }
  }
  // What follows the third part is not looked at, so "%Y. %m. %d." gives y, m, d with ".".
  made.Separator = separator;
  form = made;
  return true;
}

char* WriteDateText(char* p, int32_t yyyymmdd, const TDateForm& form) {
  auto put = [&p](int value, int digits) {
    for (int k = digits - 1; k >= 0; --k) {
      p[k] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    p += digits;
  };
  for (int part = 0; part < 3; ++part) {
    if (part > 0) *p++ = form.Separator;
    const int d = yyyymmdd % 100, m = yyyymmdd / 100 % 100;
    switch (form.Order[part]) {
      case 'd': put(d, form.PadDay || d >= 10 ? 2 : 1); break;
      // Without padding, month 5 takes one digit and month 12 two.
      case 'm': put(m, form.PadMonth || m >= 10 ? 2 : 1); break;
      default: put(yyyymmdd / 10000, 4); break;
    }
  }
  return p;
}

std::string DateToText(int32_t yyyymmdd) {
  // Room for the longest result, 4 + 2 + 2 digits and two separators; there is no terminating
  // zero, so the string is made from both ends.
  char buf[10];
  return std::string(buf, WriteDateText(buf, yyyymmdd, ShortDateForm()));
}

std::string DateToIso(int32_t yyyymmdd) {
  std::string out;
  out.reserve(10);
  Put(out, yyyymmdd / 10000, 4);
  out += '-';
  Put(out, yyyymmdd / 100 % 100, 2);
  out += '-';
  Put(out, yyyymmdd % 100, 2);
  return out;
}

bool TextToDate(std::string_view text, int32_t& yyyymmdd) {
  text = Trimmed(text);
  size_t i = 0;
  int y = 0, m = 0, d = 0;
  // ISO: four digits, "-", then month and day.
  if (Number(text, i, 4, true, y) && i < text.size() && text[i] == '-') {
    // Four digits and "-" commit the text to ISO: if the rest does not fit, the short form is not
    // tried.
    ++i;
    if (Number(text, i, 2, false, m) && i < text.size() && text[i] == '-' && (++i, Number(text, i, 2, false, d)) &&
        i == text.size())
      return MakeDate(y, m, d, yyyymmdd);
    return false;
  }
  const TDateForm& form = ShortDateForm();
  // Back to the start, as the ISO attempt may have moved i past some digits.
  i = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != form.Separator) return false;
      ++i;
      while (i < text.size() && text[i] == ' ') ++i;  // "1. 5. 2024"
    }
    const char which = form.Order[part];
    // The part is read straight into its variable, whatever order the form has. The year needs
    // exactly four digits, day and month one or two.
    int& value = which == 'd' ? d : which == 'm' ? m : y;
    if (!Number(text, i, which == 'y' ? 4 : 2, which == 'y', value)) return false;
  }
  // A separator after the last part ("1.5.2024." is not a date; "2024." neither).
  if (i != text.size()) return false;
  return MakeDate(y, m, d, yyyymmdd);
}

bool TextToBoolean(std::string_view text, bool& value) {
  text = Trimmed(text);
  static const std::string_view yes[] = {"true", "yes", "1", "ano", "ja"};
  static const std::string_view no[] = {"false", "no", "0", "ne", "nein"};
  for (std::string_view w : yes)
    if (EqualNoCase(text, w)) return value = true, true;
  for (std::string_view w : no)
    if (EqualNoCase(text, w)) return value = false, true;
  return false;
}
