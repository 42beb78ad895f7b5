#pragma once
// Locale-aware comparison of code page text for index keys: ICU collation for the user's
// locale, letter case significant. Build sort keys once per index build and compare them with
// memcmp; Compare is for single comparisons. Keys order texts exactly as Compare does; their
// bytes are the program's own (not ICU's sort key format) and are meant only for comparing
// with keys made by the same collation under the same code page.
#include <string>
#include <string_view>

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
  // <0, 0, >0 as the collation orders the two code page texts.
  int Compare(std::string_view a, std::string_view b) const;

private:
  void* Collator;  // UCollator*
  void* Keys;      // TKeyBuilder*: the fast key tables, made per code page at first use
};
