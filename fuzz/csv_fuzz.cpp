// Feeds outside bytes to the CSV import. Besides crashes, leaks and hangs it checks what the
// import promises: the same fields as the parser library alone, all or nothing, at most 20
// listed failures in line order, and records that went in come back the same through an
// export and a second import.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dataeditor/csvExport.h"
#include "dataeditor/csvImport.h"
#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Define(TTable& t) {
  t.AddFieldDef("Name", TFieldType::String, 10);
  t.AddFieldDef("Qty", TFieldType::Integer);
  t.AddFieldDef("Price", TFieldType::Float);
  t.CreateDataSet();
  t.SetLogChanges(false);
  t.AddIndexDef("1 - names", "Name", {true, false});
  t.SetIndexName("1 - names");
  t.SetIndexName("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    SetAnsiCodePage(1252);
    SetDecimalSeparator(',');
    TCollation::SetDefaultLocale("en_US");
    return true;
  }();
  (void)ready;
  // The reader's own path for plain lines gives what the parser library gives, in any pieces.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t piece = size > 0 ? static_cast<unsigned char>(data[0]) % 64 + 1 : 1;
  for (const char delimiter : {',', ';'})
    Check(CsvEvents(text, delimiter, true, piece) == CsvEvents(text, delimiter, false, piece));

  TTable t;
  Define(t);
  const TCsvImportResult r =
      ImportCsv(t, std::string_view(reinterpret_cast<const char*>(data), size));
  Check(r.Failures.size() <= TCsvImportResult::ListedFailures);
  Check(static_cast<int64_t>(r.Failures.size()) <= r.FailureCount);
  for (size_t i = 1; i < r.Failures.size(); ++i) Check(r.Failures[i - 1].Line < r.Failures[i].Line);
  Check(r.FailureCount == 0 ? t.RecordCount() == r.Records : t.RecordCount() == 0 && r.Records == 0);
  if (r.Records == 0) return 0;

  TTable back;
  Define(back);
  const TCsvImportResult again = ImportCsv(back, CsvText(t));
  Check(again.FailureCount == 0 && again.Records == r.Records);
  t.First();
  back.First();
  for (; !t.Eof(); t.Next(), back.Next()) {
    for (int f = 0; f < 3; ++f) {
      Check(t.IsNull(f) == back.IsNull(f));
      if (t.IsNull(f)) continue;
      if (f == 2) {
        const double a = t.AsFloat(f), b = back.AsFloat(f);
        Check(std::memcmp(&a, &b, sizeof a) == 0);
      } else {
        Check(t.AsString(f) == back.AsString(f));
      }
    }
  }
  return 0;
}
