#include "dataeditor/csvExport.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "platform/codePage.h"
#include "platform/safeFile.h"

namespace {

constexpr uint64_t ProgressEvery = 4096;  // records between two progress reports

// Appends code page text as UTF-8, quoted when it must be.
class TCsvWriter {
public:
  TCsvWriter() {
    const TCodePage& cp = AnsiCodePage();
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      Utf8[b] = cp.ToUtf8(std::string_view(&byte, 1));
    }
  }

  void Text(std::string& out, std::string_view bytes, bool onlyField) const {
    bool quote = bytes.empty() && onlyField;  // or the line would be blank and read as none
    for (const char c : bytes)
      if (c == '"' || c == ',' || c == '\r' || c == '\n') {
        quote = true;
        break;
      }
    if (quote) out += '"';
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        if (c == '"') out += '"';
        out += c;
      } else {
        out += Utf8[b];
      }
    }
    if (quote) out += '"';
  }

private:
  std::string Utf8[256];
};

void Number(std::string& out, int32_t value) {
  char digits[16];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
}

void Number(std::string& out, double value) {
  char digits[32];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);  // shortest exact form
  out.append(digits, r.ptr);
}

}  // namespace

bool IsCsvName(const std::string& fileName) {
  std::string ext = ExtractFileExt(fileName);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".csv";
}

std::string CsvText(TTable& table, const TCsvExportProgress& progress) {
  const TCsvWriter writer;
  const std::vector<TFieldDef> defs = table.FieldDefs();
  const int fields = static_cast<int>(defs.size());
  std::string out = "\xEF\xBB\xBF";
  for (int f = 0; f < fields; ++f) {
    if (f > 0) out += ',';
    writer.Text(out, defs[f].Name, fields == 1);
  }
  out += "\r\n";

  table.First();  // ends an edit in progress; a refused post stops the export here
  const uint64_t total = static_cast<uint64_t>(table.RecordCount());
  std::string text;
  for (uint64_t done = 0; !table.Eof(); table.Next()) {
    for (int f = 0; f < fields; ++f) {
      if (f > 0) out += ',';
      if (table.IsNull(f)) {
        if (fields == 1) out += "\"\"";
        continue;
      }
      switch (defs[f].Type) {
        case TFieldType::Integer: Number(out, table.AsInteger(f)); break;
        case TFieldType::Float: Number(out, table.AsFloat(f)); break;
        case TFieldType::String:
        case TFieldType::Other:
          text = table.AsString(f);
          writer.Text(out, text, fields == 1);
          break;
      }
    }
    out += "\r\n";
    if (++done % ProgressEvery == 0 && progress && !progress(done, total)) throw TAbort();
  }
  return out;
}

void ExportCsv(TTable& table, const std::string& fileName, const TCsvExportProgress& progress) {
  const std::string text = CsvText(table, progress);
  ReplaceFile(fileName, text);
}
