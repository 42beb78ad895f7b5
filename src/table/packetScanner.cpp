// The scanner's tokens (elements, attributes, comments, processing instructions) and the
// packet's frame: DATAPACKET, METADATA, the FIELD definitions, ROWDATA among other elements.
#include "table/packetScanner.h"

#include <algorithm>
#include <unordered_set>

#include "platform/textForm.h"
#include "table/dataPacket.h"

namespace {

// Walks the packet from front to back with the cursor P over bytes held in memory. Document enters
// DATAPACKET or a bare METADATA, StartTag and EndTag move P past the tags, and Fail throws with
// the byte P has reached. Field builds the definitions from the attributes that StartTag left in
// Attrs, and FinishFields hands them to the sink before Body comes to ROWDATA. Tag names and raw
// values are views into the buffer, so a name needed after the rows is copied first. The list
// below holds the fieldtype values that Field accepts, in any case.
constexpr std::string_view KnownTypes[] = {
    "i1",   "i2",          "i4",    "i8",       "int",        "ui1",     "ui2",
    "ui4",  "ui8",         "uint",  "r8",       "r10",        "boolean", "date",
    "time", "dateTime",    "SQLdateTime", "fixed", "fixedFMT", "string", "string.uni",
    "bin.hex", "nested",   "struct", "IntArray", "UIntArray"};

}  // namespace

// The length in bytes at which to cut the name, counted in letters of the packet's own text form,
// so that a cut in a Unicode table does not split a multi-byte letter.
size_t TPacketScanner::LettersCut(std::string_view name, size_t letters) const {
  return (Unicode ? TTextForm::Unicode() : TTextForm::CodePage()).BytesOfLetters(name, letters);
}

// Folds A to Z alone, whatever the locale; bytes from 0x80 up must match exactly, so the result is
// the same for code page and UTF-8 text.
bool TPacketScanner::EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

void TPacketScanner::Document() {
  Misc();
  std::string_view tag;
  bool empty = false;
  if (!StartTag(tag, empty, nullptr)) Fail("the element DATAPACKET or METADATA is missing");
  // A copy: the sink may overwrite the bytes of this tag while the rows are read.
  const std::string name(tag);
  if (name == "DATAPACKET") {
    if (empty) Fail("DATAPACKET holds no METADATA");
    std::string_view child;
    bool childEmpty = false;
    Misc();
    if (!StartTag(child, childEmpty, nullptr) || child != "METADATA")
      Fail("the first element inside DATAPACKET must be METADATA");
    Metadata(childEmpty);
    Body();
    EndTag(name);
  } else if (name == "METADATA") {
    Metadata(empty);
    Body();  // siblings at the top level; ends at the end of the bytes
  } else {
    Fail("the element DATAPACKET or METADATA is missing");
  }
  Misc();
  // With METADATA at the top level no end tag closes the packet: Body stops at the first thing
  // that is not a start tag, and stray text or a stray end tag is caught here.
  if (P != End) Fail("unexpected text after the data packet");
}

// P must still stand at the fault when this is called, as it gives the position. BaseOffset makes
// it count from the start of the file: with BaseOffset 3 after a byte order mark and P 10 bytes
// into the text, the message says byte 13. It always throws, and callers rely on not getting
// control back.
void TPacketScanner::Fail(const std::string& what) {
  std::string text = "File structure unrecognized: " + what + " at byte " +
                     std::to_string(BaseOffset + static_cast<size_t>(P - Begin));
  throw TError(text);
}

// s must not be empty, since its first byte drives the search.
const char* TPacketScanner::Find(std::string_view s, const char* from) const {
  if (static_cast<size_t>(End - from) < s.size()) return nullptr;
  // The last place where s still fits, which keeps memcmp inside the text: with 10 bytes left and
  // an s of 3, the starts tried are 0 to 7.
  const char* last = End - s.size();
  for (const char* q = from; q <= last;) {
    const void* hit = std::memchr(q, s[0], static_cast<size_t>(last - q) + 1);
    if (hit == nullptr) return nullptr;
    q = static_cast<const char*>(hit);
    if (std::memcmp(q, s.data(), s.size()) == 0) return q;
    ++q;
  }
  return nullptr;
}

// Reads a name, "=" and the opening quote, and leaves P on the first byte of the value. A caller
// that already knows where part of the name ends passes nameEnd to skip scanning it; the name
// still begins at the old P.
std::string_view TPacketScanner::AttrHead(char& quote, const char* nameEnd) {
  const char* an = P;
  if (nameEnd != nullptr) P = nameEnd;
  while (P < End && !IsNameEnd(*P) && *P != '=') ++P;
  if (P == an) Fail("an attribute name is missing");
  const std::string_view attrName(an, static_cast<size_t>(P - an));
  while (P < End && IsBlank(*P)) ++P;
  if (P >= End || *P != '=') Fail("the attribute " + std::string(attrName) + " has no value");
  ++P;
  while (P < End && IsBlank(*P)) ++P;
  if (P >= End || (*P != '"' && *P != '\'')) Fail("an attribute value must be quoted");
  quote = *P++;
  return attrName;
}

// Returns false with P unmoved at an end tag, at text or at the end of the bytes, so the caller
// can try something else there; a tag that has begun but is malformed fails instead. Without attrs
// the attributes are still checked for form, just not kept.
bool TPacketScanner::StartTag(std::string_view& name, bool& empty, std::vector<TAttr>* attrs) {
  if (P >= End || *P != '<' || P + 1 >= End || P[1] == '/') return false;
  ++P;
  const char* n = P;
  while (P < End && !IsNameEnd(*P) && *P != '=') ++P;
  if (P == n) Fail("an element name is missing");
  name = std::string_view(n, static_cast<size_t>(P - n));
  if (attrs != nullptr) attrs->clear();
  for (;;) {
    while (P < End && IsBlank(*P)) ++P;
    if (P >= End) Fail("the start tag of " + std::string(name) + " is not closed");
    if (*P == '>') {
      ++P;
      empty = false;
      return true;
    }
    if (*P == '/') {
      if (P + 1 >= End || P[1] != '>') Fail("'/' must be followed by '>'");
      P += 2;
      empty = true;
      return true;
    }
    char quote;
    const std::string_view attrName = AttrHead(quote);
    const char* v = P;
    // Only the same quote ends the value, so ">", "/" or the other kind of quote may stand inside
    // it.
    const void* close = std::memchr(P, quote, static_cast<size_t>(End - P));
    if (close == nullptr) Fail("an attribute value is not closed");
    P = static_cast<const char*>(close) + 1;
    if (attrs != nullptr)
      attrs->push_back({attrName, std::string_view(v, static_cast<size_t>(P - 1 - v))});
  }
}

// The name must match the start tag's byte for byte, case included.
void TPacketScanner::EndTag(std::string_view name) {
  Misc();
  // Three cases get their own outcome here: another tag where the end tag should be, text, and the
  // end of the bytes.
  if (!StartsWith("</")) {
    if (P < End && *P == '<') Fail("the end tag of " + std::string(name) + " is missing");
    if (P < End) Fail("text is not allowed inside " + std::string(name));
    Fail("the end tag of " + std::string(name) + " is missing");
  }
  P += 2;
  const char* n = P;
  while (P < End && !IsNameEnd(*P)) ++P;
  if (std::string_view(n, static_cast<size_t>(P - n)) != name)
    Fail("the end tag does not match the start tag " + std::string(name));
  while (P < End && IsBlank(*P)) ++P;
  if (P >= End || *P != '>') Fail("the end tag of " + std::string(name) + " is not closed");
  ++P;
}

// Expects the start tag of name to be consumed already. The open elements are kept in a vector
// rather than by recursion, so deep nesting cannot exhaust the call stack. For the content
// <b/><c></c></a> of an element a, b is never pushed, c is pushed and popped, and popping a ends
// the loop.
void TPacketScanner::SkipContent(std::string_view name) {
  std::vector<std::string_view> open{name};
  while (!open.empty()) {
    Misc();
    std::string_view child;
    bool empty = false;
    if (StartTag(child, empty, nullptr)) {
      if (!empty) open.push_back(child);
      continue;
    }
    EndTag(open.back());
    open.pop_back();
  }
}

// The callback must consume the child's content when the child is not empty, or the loop would
// take grandchildren for children. Attrs is overwritten by the next child's tag, so the callback
// must use it before returning.
template <typename F>
void TPacketScanner::Children(std::string_view name, F child) {
  for (;;) {
    Misc();
    std::string_view childName;
    bool empty = false;
    if (!StartTag(childName, empty, &Attrs)) break;
    child(childName, empty);
  }
  EndTag(name);
}

// Leaves P at the first thing that is not a start tag; the caller decides whether that is a proper
// end.
void TPacketScanner::Body() {
  for (;;) {
    Misc();
    std::string_view name;
    bool empty = false;
    if (!StartTag(name, empty, nullptr)) return;
    if (name == "ROWDATA") {
      if (!empty) RowData();
    } else if (!empty) {
      SkipContent(name);
    }
  }
}

void TPacketScanner::Metadata(bool empty) {
  if (empty) Fail("METADATA must begin with FIELDS");
  Misc();
  std::string_view name;
  bool fieldsEmpty = false;
  if (!StartTag(name, fieldsEmpty, nullptr) || name != "FIELDS")
    Fail("METADATA must begin with FIELDS");
  if (!fieldsEmpty)
    Children("FIELDS", [&](std::string_view child, bool childEmpty) {
      if (child == "FIELD") Field();
      if (!childEmpty) SkipContent(child);
    });
  // Runs for an empty FIELDS too, so the sink gets its field list, possibly empty, before any row.
  FinishFields();
  Children("METADATA", [&](std::string_view child, bool childEmpty) {
    if (!childEmpty) SkipContent(child);
  });
}

// Works from Attrs as the FIELD tag left it. The checks come after the loop, so the attributes may
// stand in any order; of a repeated one the last counts.
void TPacketScanner::Field() {
  const TAttr* attrName = nullptr;
  const TAttr* fieldName = nullptr;
  const TAttr* fieldType = nullptr;
  const TAttr* width = nullptr;
  TPacketField f;
  for (const TAttr& a : Attrs) {
    if (a.Name == "attrname") attrName = &a;
    else if (a.Name == "fieldname") fieldName = &a;
    else if (a.Name == "fieldtype") fieldType = &a;
    else if (EqualNoCase(a.Name, "WIDTH")) width = &a;
    else if (a.Name == "readonly") f.Def.ReadOnly = EqualNoCase(AttrValue(a.Raw), "true");
    else if (a.Name == "required") f.Def.Required = EqualNoCase(AttrValue(a.Raw), "true");
    else if (a.Name == "hidden") f.Def.Hidden = EqualNoCase(AttrValue(a.Raw), "true");
    else if (a.Name == "linkfield") f.Def.LinkField = EqualNoCase(AttrValue(a.Raw), "true");
  }
  if (attrName == nullptr) Fail("a FIELD has no attrname");
  f.AttrName = AttrValue(attrName->Raw);
  if (f.AttrName.empty()) Fail("a FIELD has an empty attrname");
  if (fieldType == nullptr) Fail("the FIELD " + f.AttrName + " has no fieldtype");
  const std::string type = AttrValue(fieldType->Raw);
  bool known = false;
  for (std::string_view k : KnownTypes)
    if (EqualNoCase(type, k)) known = true;
  if (!known) Fail("the FIELD " + f.AttrName + " has the unknown fieldtype '" + type + "'");
  if (EqualNoCase(type, "i4")) {
    f.Def.Type = TFieldType::Integer;
  } else if (EqualNoCase(type, "r8")) {
    f.Def.Type = TFieldType::Float;
  } else if (EqualNoCase(type, "string")) {
    f.Def.Type = TFieldType::String;
  } else if (EqualNoCase(type, "date") || EqualNoCase(type, "boolean")) {
    f.Def.Type = EqualNoCase(type, "date") ? TFieldType::Date : TFieldType::Boolean;
    // Written back as it was spelt, so that the file keeps its bytes.
    if (type != "date" && type != "boolean") f.Def.TypeName = type;
  } else {
    // A known type without a field type of its own is kept under its spelling in the file.
    f.Def.Type = TFieldType::Other;
    f.Def.TypeName = type;
  }
  // WIDTH is ignored for the other types, even when malformed. An empty WIDTH is refused here,
  // because ReadPacketInteger returns false for it.
  if (width != nullptr && (f.Def.Type == TFieldType::String || f.Def.Type == TFieldType::Other)) {
    int32_t size = 0;
    bool isNull = false;
    if (!ReadPacketInteger(AttrValue(width->Raw), size, isNull) || size < 0)
      Fail("the FIELD " + f.AttrName + " has an invalid WIDTH");
    f.Def.Size = size;
  }
  // A missing fieldname falls back to the attrname, but one that is present and empty is an error.
  f.Def.Name = fieldName != nullptr ? AttrValue(fieldName->Raw) : f.AttrName;
  if (f.Def.Name.empty()) Fail("the FIELD " + f.AttrName + " has an empty fieldname");
  f.Def.Name.resize(LettersCut(f.Def.Name, 31));
  PacketFields.push_back(std::move(f));
}

// Makes the names unique in file order, then sets up what the rows are matched by. The names A, A,
// A_1 become A, A_1, A_1_1: the second takes A_1, so the third finds its own name gone.
void TPacketScanner::FinishFields() {
  // Names taken so far, folded; and per name the suffix to try next, since a name once
  // taken stays taken.
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, int> nextSuffix;
  taken.reserve(PacketFields.size());
  for (size_t i = 0; i < PacketFields.size(); ++i) {
    std::string& name = PacketFields[i].Def.Name;
    std::string key = NameKey(name);
    if (taken.insert(key).second) continue;
    int& n = nextSuffix[key];
    for (++n;; ++n) {
      const std::string suffix = "_" + std::to_string(n);
      // The name is shortened to make room for the suffix: "_12" leaves 28 letters, 31 in all. The
      // min keeps the unsigned subtraction from wrapping.
      std::string candidate = name.substr(0, LettersCut(name, 31 - std::min<size_t>(31, suffix.size()))) + suffix;
      if (taken.insert(NameKey(candidate)).second) {
        name = std::move(candidate);
        break;
      }
    }
  }
  // The count and the attribute names are taken now because PacketFields is moved into the sink at
  // the end.
  FieldCount = PacketFields.size();
  AttrNames.reserve(FieldCount);
  for (size_t i = 0; i < FieldCount; ++i) AttrNames.push_back(PacketFields[i].AttrName);
  for (size_t i = 0; i < FieldCount; ++i) {
    // The first field of an attribute name gets its values.
    const bool first = AttrIndex.emplace(AttrNames[i], static_cast<int>(i)).second;
    FirstOfAttr.push_back(first);
  }
  Values.assign(FieldCount, TPacketValue());
  Sink.Fields(std::move(PacketFields));
}
