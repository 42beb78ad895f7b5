/*
 * Stands in for the user and the installation in window tests. While a TRecorder lives, messages,
 * questions and dialogs go to it: it logs what was asked and replies from queues the test fills
 * beforehand. TProgramFolder builds the temporary folder and replaces the global Konfig and
 * Localization, so only one can live at a time. The packet functions build XML text that tests
 * write into that folder.
 */
#include "testSupport.h"

#include <QDir>
#include <QFileInfo>
#include <fstream>
#include <sstream>

#include "app/global.h"
#include "app/uKonfig.h"
#include "localization/uLocalization.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"

TRecorder::TRecorder() { SetDialogs(this); }
TRecorder::~TRecorder() { SetDialogs(nullptr); }

// Prepared answers, the FileDialogs log and ModalCount stay as they are.
void TRecorder::Clear() {
  Errors.clear();
  StandardErrors.clear();
  Questions.clear();
  QuestionButtons.clear();
}

void TRecorder::ShowError(const QString& text) { Errors << text; }
void TRecorder::ShowStandardError(const QString& text) { StandardErrors << text; }
int TRecorder::Ask(const QString& text, const QStringList& buttons) {
  Questions << text;
  QuestionButtons << buttons;
  // With three buttons and no answer left this gives 2, the last index.
  return Answers.isEmpty() ? static_cast<int>(buttons.size()) - 1 : Answers.takeFirst();
}

bool TRecorder::Answer(TFileDialogSpec& spec) {
  // Logged before FileName is filled in, so the log holds the request and not the answer.
  FileDialogs.push_back(spec);
  if (FileAnswers.isEmpty()) return false;
  const QString answer = FileAnswers.takeFirst();
  if (answer.isEmpty()) return false;
  spec.FileName = answer;
  return true;
}

bool TRecorder::OpenFile(QWidget*, TFileDialogSpec& spec) { return Answer(spec); }
bool TRecorder::SaveFile(QWidget*, TFileDialogSpec& spec) { return Answer(spec); }

int TRecorder::ExecModal(QDialog& dialog) {
  // Counted first, so OnModal already sees its own dialog in ModalCount.
  ++ModalCount;
  return OnModal ? OnModal(dialog) : QDialog::Rejected;
}

TProgramFolder::TProgramFolder() {
  QDir root(Temp.path());
  for (const char* sub : {"cfg", "data", "sortings", "languages", "export"}) root.mkpath(sub);
  SetProgramDirForTests(Dir());
  SetAnsiCodePage(1252);
  SetDecimalSeparator('.');
  delete Konfig;
  delete Localization;
  Localization = new TLocalization();
  Localization->SetLanguage("en");
  Konfig = new TKonfig();
  Konfig->DefaultStringLength = 30;
}

TProgramFolder::~TProgramFolder() {
  delete Konfig;
  // The next constructor deletes these globals again, so they must be null by then.
  Konfig = nullptr;
  delete Localization;
  Localization = nullptr;
}

std::string TProgramFolder::Dir() const { return Temp.path().toStdString() + "/"; }
std::string TProgramFolder::Path(const std::string& rel) const { return Dir() + rel; }

void TProgramFolder::Write(const std::string& rel, const std::string& bytes) const {
  // Binary mode keeps line ends untouched for byte comparisons; the subfolder must already exist,
  // since ofstream creates none.
  std::ofstream out(Path(rel), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TProgramFolder::Read(const std::string& rel) const {
  std::ifstream in(Path(rel), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TProgramFolder::Exists(const std::string& rel) const {
  return QFileInfo::exists(QString::fromStdString(Path(rel)));
}

std::string Packet(const std::string& fields, const std::string& rows) {
  // unicodeTables_test.cpp cuts off this declaration and its two trailing spaces by length, so
  // change both together. Fields and rows go in unescaped.
  return "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
         "<FIELDS>" + fields + "</FIELDS><PARAMS/></METADATA><ROWDATA>" + rows +
         "</ROWDATA></DATAPACKET>";
}

std::string SortingPacket(const std::string& rows) {
  return Packet(
      "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"30\"/>"
      "<FIELD attrname=\"Type\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"Fields\" fieldtype=\"string\" WIDTH=\"300\"/>"
      "<FIELD attrname=\"Order\" fieldtype=\"i4\" required=\"true\"/>",
      rows);
}
