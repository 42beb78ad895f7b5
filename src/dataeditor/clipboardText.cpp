/*
 * Builds tab-separated text from table rows and classifies pasted text by its tabs and line
 * breaks. Field names and values alike go through PutValue, so a tab inside either stays within
 * quotes.
 */
#include "dataeditor/clipboardText.h"

#include "platform/textForm.h"

namespace {

void PutValue(std::string& out, std::string_view bytes, bool onlyField, const TTextForm& cp) {
  const bool quote = bytes.find_first_of("\t\r\n\"") != std::string_view::npos ||
                     (bytes.empty() && onlyField);
  if (!quote) {
    out += cp.ToUtf8(bytes);
    return;
  }
  out += '"';
  // Each pass converts the stretch before the next quote and doubles that quote; the pass that
  // finds none takes the rest and ends. So 5"x becomes "5""x", and an empty value leaves just the
  // two outer quotes.
  for (size_t at = 0;;) {
    const size_t q = bytes.find('"', at);
    out += cp.ToUtf8(bytes.substr(at, q == std::string_view::npos ? std::string_view::npos : q - at));
    if (q == std::string_view::npos) break;
    out += "\"\"";
    at = q + 1;
  }
  out += '"';
}

}  // namespace

std::string RecordsTabText(const TTable& table, const std::vector<int>& rows) {
  const TTextForm& cp = table.TextForm();  // a Unicode table's bytes are UTF-8 already
  const std::vector<TFieldDef>& defs = table.FieldDefs();
  const int fields = static_cast<int>(defs.size());
  std::string out;
  for (int f = 0; f < fields; ++f) {
    if (f > 0) out += '\t';
    PutValue(out, defs[f].Name, fields == 1, cp);
  }
  out += '\n';
  for (const int row : rows) {
    for (int f = 0; f < fields; ++f) {
      if (f > 0) out += '\t';
      PutValue(out, table.TextAt(row, f), fields == 1, cp);
    }
    out += '\n';
  }
  return out;
}

bool IsRecordsText(std::string_view text) {
  if (text.find('\t') != std::string_view::npos) return true;
  // LF goes before CR, so a closing CR LF counts as one break: "a\r\n" is a single value, but
  // "a\n\n" is records.
  if (text.size() >= 1 && text.back() == '\n') text.remove_suffix(1);
  if (text.size() >= 1 && text.back() == '\r') text.remove_suffix(1);
  return text.find_first_of("\r\n") != std::string_view::npos;
}

char PastedDelimiter(std::string_view text) {
  return text.find('\t') != std::string_view::npos ? '\t' : 0;
}
