#pragma once
// The filter's rules: which records the boxes of a filter bar let through. One box per field
// and one box for any field; every box with text must match (AND).
//
// A String (or other text) field's box matches a value that holds the box text anywhere,
// letter by letter as the sorting's collation tells letters apart: letters it sorts as one
// (a letter in either case, and with the accents the language sorts as the same letter: "a"
// and "á" in Czech, "a" and "ä" in German, but not "c" and "č" in Czech) are the same. The
// comparison goes letter by letter (a byte of the code page, a code point of UTF-8), so a
// letter the language sorts as a pair ("ch" in Czech) is found by its parts, and a letter
// that sorts as two ("ß") is found only by itself. The text is not trimmed. A text in double quotes is taken literally without them ("=" finds an
// equals sign).
// An Integer or Float field's box takes "=n", "<n", "<=n", ">n", ">=n", a range "a..b" (both
// ends included; either may be left out: "a.." or "..b") or a plain number meaning "=n";
// spaces around the operator and the numbers are allowed, and a Float number has the user's
// decimal separator. An empty value matches none of these. A text that reads as none of them
// matches no record (the box is shown marked).
// A Date field's box takes the same forms with dates (the user's short date form or ISO
// yyyy-mm-dd): "<1.5.2024", "2024-01-01..2024-12-31". A Yes/No field's box takes yes or no as
// true/false, yes/no, 1/0, ano/ne or ja/nein; an empty value counts as no.
// In every box "=" alone or "" (two double quotes) matches the empty value.
// The any-field box matches a record when one of its fields matches its text by that field's
// rule; a number field for which the text is no number is left out.
#include <memory>
#include <string>
#include <vector>

#include "table/memTable.h"

class TRecordFilter {
public:
  // fieldTexts: one box text per field of the table, in field order (the table's bytes; missing
  // ones count as empty); anyText: the any-field box. The rules are prepared here, for the
  // code page and collation in force.
  TRecordFilter(const TTable& table, const std::vector<std::string>& fieldTexts, const std::string& anyText);
  ~TRecordFilter();
  TRecordFilter(const TRecordFilter&) = delete;
  TRecordFilter& operator=(const TRecordFilter&) = delete;

  bool Empty() const;              // no box has text: every record matches
  bool BoxValid(int field) const;  // false: the field's box text reads as no rule of its type
  // Whether the record passes every box; safe to call from several threads at once.
  bool Matches(const TRowView& row) const;

  struct TTest;

private:
  std::vector<std::unique_ptr<TTest>> Tests;  // every one must pass
  std::vector<bool> Valid;
};
