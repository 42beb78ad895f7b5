#pragma once
// Dates and Yes/No values as text: the packet's form (a date as eight digits yyyymmdd, a Yes/No
// as TRUE or FALSE) and the user's form (a date in his short date form with a four-digit year,
// ISO yyyy-mm-dd always read too; a Yes/No as true/false, and yes/no, 1/0 and the Czech and
// German words read too). A date is held as the number yyyymmdd (20240501).
#include <cstdint>
#include <string>
#include <string_view>

// Whether yyyymmdd is a day of the calendar (years 1 to 9999).
bool IsValidDate(int32_t yyyymmdd);

// The packet's form: exactly eight digits of a valid day (yyyy-mm-dd, which other programs
// write, reads too); false for anything else.
bool ReadPacketDate(std::string_view text, int32_t& yyyymmdd);
// Writes the eight digits at p; returns the end.
char* WritePacketDate(char* p, int32_t yyyymmdd);
// TRUE or FALSE in any letter case; false for anything else.
bool ReadPacketBoolean(std::string_view text, bool& value);
inline std::string_view PacketBooleanText(bool value) { return value ? "TRUE" : "FALSE"; }

// The user's short date form: the order of day, month and year, the separator, and whether day
// and month are shown with a leading zero. Taken from the locale (LC_TIME) at first use; tests
// may set it from a pattern such as "dd.mm.yyyy", "d.m.yyyy" or "mm/dd/yyyy".
struct TDateForm {
  char Order[3] = {'m', 'd', 'y'};
  char Separator = '/';
  bool PadDay = true, PadMonth = true;
};
const TDateForm& ShortDateForm();
// Sets the form from a pattern of d/dd, m/mm and yyyy with one separator between them; false
// (and nothing changed) when the pattern is not of that kind.
bool SetShortDateForm(std::string_view pattern);
// The form of a C date pattern (nl_langinfo D_FMT: "%d.%m.%Y", "%-d.%-m.%Y", "%m/%d/%y", "%D", "%F").
bool DateFormFromLocalePattern(std::string_view pattern, TDateForm& form);

// A date as the user sees it (his short form, four-digit year) and as ISO yyyy-mm-dd.
std::string DateToText(int32_t yyyymmdd);
// The same at p in a given form (at most 10 bytes, for walks on threads); returns the end.
char* WriteDateText(char* p, int32_t yyyymmdd, const TDateForm& form);
std::string DateToIso(int32_t yyyymmdd);
// Reads a date typed by the user: ISO yyyy-mm-dd, or his short form with a four-digit year (day
// and month with or without a leading zero); blanks around are allowed. False when it is
// neither or names no day of the calendar.
bool TextToDate(std::string_view text, int32_t& yyyymmdd);

// A Yes/No as text for search, CSV and AsString.
inline std::string_view BooleanText(bool value) { return value ? "true" : "false"; }
// Reads true/false, yes/no, 1/0, ano/ne, ja/nein (any letter case, blanks around allowed).
bool TextToBoolean(std::string_view text, bool& value);
