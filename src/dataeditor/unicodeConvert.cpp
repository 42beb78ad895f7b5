// The conversion of a data file to a Unicode table as whole packet text, for as long as the
// table layer has no conversion of its own: the code page packet the table writes, turned into
// UTF-8 as a whole, under the UTF-8 declaration.
#include "dataeditor/unicodeConvert.h"

#include <string_view>

#include "app/global.h"
#include "app/uKonfig.h"
#include "platform/backupFile.h"
#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/safeFile.h"
#include "table/memTable.h"
#include "table/packetWriter.h"

namespace {

constexpr std::string_view UnicodeDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";

bool DeclaresUtf8(const std::string& bytes) {
  const size_t close = bytes.find("?>");
  return bytes.compare(0, 5, "<?xml") == 0 && close != std::string::npos &&
         bytes.substr(0, close).find("encoding=\"UTF-8\"") != std::string::npos;
}

void ConvertPacketFile(const std::string& path, bool backup) {
  if (DeclaresUtf8(ReadWholeFile(path))) return;
  TTable table;  // not bound: it writes nothing
  table.LoadFromFile(path);
  if (table.TextForm().IsUnicode()) return;
  const std::string text = table.XmlText();
  table.Close();
  if (text.compare(0, PacketDeclaration.size(), PacketDeclaration) != 0)
    throw TError("The data packet of " + path + " cannot be converted");
  std::string out(UnicodeDeclaration);
  out += AnsiCodePage().ToUtf8(std::string_view(text).substr(PacketDeclaration.size()));
  if (backup) KeepBackup(path, ProgramDir() + "backup", Konfig ? Konfig->BackupKeep : 10);
  ReplaceFile(path, out);
}

}  // namespace

void ConvertDataFileToUnicode(const std::string& dataPath, const std::string& sortingPath) {
  ConvertPacketFile(dataPath, true);
  if (!sortingPath.empty() && FileExists(sortingPath)) ConvertPacketFile(sortingPath, false);
}
