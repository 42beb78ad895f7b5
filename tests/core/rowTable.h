#pragma once
// A small table for tests of walks over records: Name (String 20), Qty (Integer) and Price
// (Float), filled in the stored order given, with empty values where a row has none.
#include <cstdint>
#include <optional>
#include <vector>

#include "table/memTable.h"

struct TRow {
  const char* Name;  // nullptr: empty
  std::optional<int32_t> Qty;
  std::optional<double> Price;
};

inline void Fill(TTable& t, const std::vector<TRow>& rows, bool nameRequired = false) {
  t.AddFieldDef("Name", TFieldType::String, 20, nameRequired);
  t.AddFieldDef("Qty", TFieldType::Integer);
  t.AddFieldDef("Price", TFieldType::Float);
  t.CreateDataSet();
  t.SetLogChanges(false);
  for (const TRow& r : rows) {
    t.Append();
    if (r.Name) t.SetString(0, r.Name);
    if (r.Qty) t.SetInteger(1, *r.Qty);
    if (r.Price) t.SetFloat(2, *r.Price);
    t.Post();
  }
  t.First();
}
