#include "dataeditor/exportWriter.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/formatSettings.h"
#include "platform/safeFile.h"
#include "table/fieldText.h"
#include "table/packetWriter.h"

namespace {

// The export file: created or emptied on construction, written through a large buffer, closed
// in every case. What reached the file before a failure stays there.
class TExportFile {
public:
  explicit TExportFile(const std::string& fileName) {
    // A pipe or socket is refused: its open waits for a reader and its writes for the reader to
    // read, which would hold the program. The open does not wait, and what it opened is checked.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0 && IsStream(st)) throw TIoError(IoErrorText(EACCES));
    // A file that a table holds (a data file open in a window) carries a read lease, and an
    // open that does not wait is refused until the lease is given up (at once in this program,
    // within moments in another): it is tried again for a second at most.
    for (int attempt = 0;; ++attempt) {
      Fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
      if (Fd >= 0 || errno != EWOULDBLOCK || attempt == 100) break;
      ::usleep(10000);
    }
    if (Fd < 0) throw TIoError(IoErrorText(errno == ENXIO ? EACCES : errno));
    if (::fstat(Fd, &st) != 0 || IsStream(st)) {
      ::close(Fd);
      Fd = -1;
      throw TIoError(IoErrorText(EACCES));
    }
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    Buffer = std::make_unique<char[]>(Capacity);
  }
  ~TExportFile() {
    if (Fd >= 0) ::close(Fd);
  }
  TExportFile(const TExportFile&) = delete;
  TExportFile& operator=(const TExportFile&) = delete;

  // A large piece is written where it stands, after what is buffered.
  void Put(std::string_view text) {
    if (text.empty()) return;
    if (text.size() < Capacity / 4) {
      if (text.size() > Capacity - Used) Flush();
      std::memcpy(Buffer.get() + Used, text.data(), text.size());
      Used += text.size();
      return;
    }
    Flush();
    WriteAll(text.data(), text.size());
  }

  void Flush() {
    // The buffer is emptied first, so that a failed write is not retried by a later flush.
    const size_t pending = Used;
    Used = 0;
    WriteAll(Buffer.get(), pending);
  }

  // Flushes and closes; a failure of either throws. After it the destructor does nothing.
  void Close() {
    Flush();
    const int fd = Fd;
    Fd = -1;
    if (::close(fd) != 0 && errno != EINTR) throw TIoError(IoErrorText(errno));
  }

  // On a failure elsewhere: keep what was made so far, if the file takes it.
  void CloseQuietly() noexcept {
    try {
      Flush();
    } catch (...) {
    }
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }

private:
  static bool IsStream(const struct stat& st) { return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode); }

  void WriteAll(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(Fd, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw TIoError(IoErrorText(errno));
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  static constexpr size_t Capacity = 1 << 20;
  int Fd = -1;
  std::unique_ptr<char[]> Buffer;
  size_t Used = 0;
};

void PutLine(TExportFile& out, std::string_view a, std::string_view b = {},
             std::string_view c = {}) {
  out.Put(a);
  out.Put(b);
  out.Put(c);
  out.Put("\r\n");
}

// Tells the caller every 4096 records how many are written.
struct TExportProgress {
  const std::function<void(uint64_t, uint64_t)>& Report;
  uint64_t Total;
  mutable uint64_t Done = 0;
  void Record() const {
    if ((++Done & 4095) == 0 && Report) Report(std::min(Done, Total), Total);
  }
};

template <size_t N>
char* Append(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

void WriteHtml(TExportFile& out, TTable& table, const TExportProgress& progress, unsigned threads) {
  // Values go in unchanged, markup included: users keep HTML in their values on purpose.
  // A Unicode table's page says that its bytes are UTF-8, so a browser shows every letter; a
  // code page table's page stays as it always was, with no head (the browser's own guess).
  if (table.TextForm().IsUnicode()) PutLine(out, "<meta charset=\"UTF-8\">");
  PutLine(out, "<table>");
  PutLine(out, "<tr>");
  const std::vector<TFieldDef> defs = table.FieldDefs();
  for (const TFieldDef& def : defs) PutLine(out, "<th>", def.Name, "</th>");
  PutLine(out, "</tr>");

  // Each record's lines are made from the record in place (as the table gives its values:
  // Integer decimal, Float at most 15 digits with the user's separator, String bytes, nothing
  // for an empty value), stretches of records on a few threads; this thread writes them.
  const int fields = static_cast<int>(defs.size());
  const char separator = DecimalSeparator();
  const TDateForm dateForm = ShortDateForm();
  std::vector<int> texts;  // the fields whose text is the record's bytes
  size_t bound = 13;       // "<tr>", "</tr>" and their line breaks
  for (int f = 0; f < fields; ++f) {
    const TFieldType type = defs[static_cast<size_t>(f)].Type;
    if (type == TFieldType::String || type == TFieldType::Other) texts.push_back(f);
    bound += 11 + (HeldAsInt32(type) ? 11 : type == TFieldType::Float ? 32 : 0);
  }
  table.First();  // ends an edit in progress; a refused post stops the export here
  table.ForEachRowText(
      [&](const TRowView& row, TRowText& text) {
        size_t room = bound;
        for (const int f : texts) room += row.Text(f).size();
        char* p = Append(text.Room(room), "<tr>\r\n");
        for (int f = 0; f < fields; ++f) {
          p = Append(p, "<td>");
          if (!row.IsNull(f)) {
            switch (defs[static_cast<size_t>(f)].Type) {
              case TFieldType::Integer: p = std::to_chars(p, p + 11, row.Integer(f)).ptr; break;
              case TFieldType::Float: p = WriteGeneralFloat(p, row.Float(f), 15, separator); break;
              // As the table gives them as text: the short date form, true or false.
              case TFieldType::Date: p = WriteDateText(p, row.Date(f), dateForm); break;
              case TFieldType::Boolean: {
                const std::string_view value = BooleanText(row.Boolean(f));
                std::memcpy(p, value.data(), value.size());
                p += value.size();
                break;
              }
              default: {
                const std::string_view value = row.Text(f);
                std::memcpy(p, value.data(), value.size());
                p += value.size();
                break;
              }
            }
          }
          p = Append(p, "</td>\r\n");
        }
        text.Took(Append(p, "</tr>\r\n"));
      },
      [&](const TRowText& text) {
        // In pieces of the records between two reports, so that the bar follows the file.
        const char* at = text.Text().data();
        size_t size = 0;
        for (const size_t length : text.RecordLengths()) {
          size += length;
          if (((progress.Done + 1) & 4095) == 0) {
            out.Put({at, size});
            at += size;
            size = 0;
          }
          progress.Record();
        }
        out.Put({at, size});
      },
      threads);
  // The walk leaves the current record alone; the table ends where a walk from the first
  // record to the last would: on the last. The window returns to its record when it has one.
  table.Last();
  PutLine(out, "</table>");
}

void WriteXml(TExportFile& out, TTable& table, const TExportProgress& progress) {
  if (!table.Active()) return;  // a closed table has no packet: the file stays empty
  // The packet in pieces (this ends an edit in progress first), a line break after every ">",
  // made in a reused buffer.
  std::string lines;
  table.ShownXmlTextPieces([&](std::string_view rest) {
    lines.clear();
    while (!rest.empty()) {
      const void* close = std::memchr(rest.data(), '>', rest.size());
      if (close == nullptr) {
        lines.append(rest);
        break;
      }
      const size_t n = static_cast<size_t>(static_cast<const char*>(close) - rest.data()) + 1;
      lines.append(rest.data(), n);
      lines += "\r\n";
      // Every record's ROW ends with "/>"; the few other elements that do barely move the bar.
      if (n >= 2 && rest[n - 2] == '/') progress.Record();
      rest.remove_prefix(n);
    }
    out.Put(lines);
  });
}

bool EqualsNoCase(std::string_view ext, std::string_view upper) {
  if (ext.size() != upper.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

TExportForm ExportFormForName(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return TExportForm::None;
  const std::string_view ext = std::string_view(fileName).substr(dot);
  if (EqualsNoCase(ext, ".HTML")) return TExportForm::Html;
  if (EqualsNoCase(ext, ".XML")) return TExportForm::Xml;
  return TExportForm::None;
}

void ExportTable(TTable& table, const std::string& fileName,
                 const std::function<void(uint64_t done, uint64_t total)>& progress, unsigned threads) {
  const TExportForm form = ExportFormForName(fileName);
  TExportFile out(fileName);
  const int records = !table.Active() ? 0 : table.Filtered() ? table.RowCount() : table.RecordCount();
  const TExportProgress counter{progress, static_cast<uint64_t>(records)};
  try {
    if (form == TExportForm::Html) WriteHtml(out, table, counter, threads);
    if (form == TExportForm::Xml) WriteXml(out, table, counter);
  } catch (...) {
    out.CloseQuietly();
    throw;
  }
  out.Close();
}
