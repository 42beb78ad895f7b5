#pragma once
// Locale-aware comparison of a table's text for index keys: ICU collation for the user's
// locale, letter case significant, on code page text or UTF-8 (TTextForm); the same letters
// order the same in either form. Build sort keys once per index build and compare them with
// memcmp; Compare is for single comparisons. Keys order texts exactly as Compare does; their
// bytes are the program's own (not ICU's sort key format) and are meant only for comparing
// with keys made by the same collation under the same code page, in the same form.
#include <string>
#include <string_view>

class TTextForm;

class TCollation {
public:
  // The collator of the user's locale (from LC_ALL / LC_COLLATE / LANG); tests may set another.
  static const TCollation& Default();
  static void SetDefaultLocale(const std::string& icuLocale);  // e.g. "en_US", "cs_CZ"

  explicit TCollation(const std::string& icuLocale);
  ~TCollation();
  TCollation(const TCollation&) = delete;
  TCollation& operator=(const TCollation&) = delete;

  // Appends the sort key of code page text to out; keys compare with memcmp (or <) in the
  // collation order.
  void AppendSortKey(std::string_view cpBytes, std::string& out) const;
  std::string SortKey(std::string_view cpBytes) const;
  // The same for text in the given form (UTF-8 of a Unicode table: a malformed sequence counts
  // as U+FFFD). Keys of the two forms are not meant to be compared with each other.
  void AppendSortKey(std::string_view bytes, const TTextForm& form, std::string& out) const;
  std::string SortKey(std::string_view bytes, const TTextForm& form) const;
  // <0, 0, >0 as the collation orders the two code page texts, or the two texts of the form.
  int Compare(std::string_view a, std::string_view b) const;
  int Compare(std::string_view a, std::string_view b, const TTextForm& form) const;

private:
  void* Collator;  // UCollator*
  void* Keys;      // TKeyBuilder*: the fast key tables, made per code page (and for UTF-8) at first use
};
