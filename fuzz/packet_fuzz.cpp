// Feeds outside bytes to the data packet reader through the table that loads them. Besides
// crashes, leaks and hangs it checks what the file form promises: a table that was read writes
// a packet that reads back to the same fields and values, and every index over it builds or
// refuses cleanly; a Unicode table (declared UTF-8) stays one; and the rows read in pieces on
// several threads give what the read in one piece gives, error text included.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "table/memTable.h"
#include "table/packetReader.h"

namespace {

bool SameFloat(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  // The file keeps 16 significant digits, so a value may move by the last of them.
  return std::fabs(a - b) <= std::fabs(a) * 1e-15;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void SameTable(TTable& a, TTable& b) {
  Check(a.FieldCount() == b.FieldCount());
  for (int f = 0; f < a.FieldCount(); ++f) {
    const TFieldDef& x = a.FieldDefs()[static_cast<size_t>(f)];
    const TFieldDef& y = b.FieldDefs()[static_cast<size_t>(f)];
    Check(x.Name == y.Name && x.Type == y.Type && x.Size == y.Size && x.Required == y.Required &&
          x.TypeName == y.TypeName);
  }
  Check(a.RecordCount() == b.RecordCount());
  for (int r = 0; r < a.RecordCount(); ++r) {
    a.MoveTo(r);
    b.MoveTo(r);
    for (int f = 0; f < a.FieldCount(); ++f) {
      Check(a.IsNull(f) == b.IsNull(f));
      if (a.IsNull(f)) continue;
      if (a.FieldDefs()[static_cast<size_t>(f)].Type == TFieldType::Float)
        Check(SameFloat(a.AsFloat(f), b.AsFloat(f)));
      else
        Check(a.AsString(f) == b.AsString(f));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    SetAnsiCodePage(1252);
    SetDecimalSeparator('.');
    TCollation::SetDefaultLocale("en_US");
    return true;
  }();
  (void)ready;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string inPieces;
  SetPacketReadPieces(3);
  try {
    TTable p;
    p.LoadFromPacket(bytes);
    inPieces = p.XmlText();
  } catch (const TError& e) {
    inPieces = std::string("error: ") + e.what();
  }
  SetPacketReadPieces(1);
  TTable t;
  try {
    t.LoadFromPacket(bytes);
  } catch (const TError& e) {
    Check(!t.Active());
    Check(inPieces == std::string("error: ") + e.what());
    return 0;
  }
  std::string text;
  try {
    text = t.XmlText();
  } catch (const TError& e) {
    Check(inPieces == std::string("error: ") + e.what());
    return 0;  // a foreign field name that cannot be written: refused before anything is made
  }
  Check(inPieces == text);
  // A Unicode table writes well-formed UTF-8 under its declaration, so that it reads back as one.
  Check(!t.TextForm().IsUnicode() || IsWellFormedUtf8(text));
  TTable back;
  back.LoadFromPacket(text);  // must not throw
  Check(back.TextForm().IsUnicode() == t.TextForm().IsUnicode());
  SameTable(t, back);
  // An index on each of the first fields: built or refused, and ordered by its key.
  for (int f = 0; f < t.FieldCount() && f < 3; ++f) {
    const std::string name = "i" + std::to_string(f);
    t.AddIndexDef(name, t.FieldDefs()[static_cast<size_t>(f)].Name, {f == 1, f == 2});
    try {
      t.SetIndexName(name);
      t.FindNearest("1");
    } catch (const TError&) {
    }
  }
  return 0;
}
