// Backups in the program's backup folder, as a user meets them: one before a data editor's
// first write, one before every structure saved over a data file, none without the folder or
// with keep=0, a backup that cannot be made reported once while the save goes on, a name at the
// file system's limit, and a pipe put in place of the open data file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/uKonfig.h"
#include "dataEdDriver.h"
#include "platform/backupFile.h"
#include "structure/structureEd.h"
#include "structure/structureField.h"

namespace {

const std::string Fields =
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"4000\"/>"
    "<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>";
const std::string ThreeRows =
    "<ROW Name=\"A\" Qty=\"1\"/><ROW Name=\"B\" Qty=\"2\"/><ROW Name=\"C\" Qty=\"3\"/>";

// While it lives, no file may grow beyond the limit: a copy of a larger file fails part way,
// as on a full disk, while smaller files are still written.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &Saved);
    Handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = Saved;
    tiny.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &Saved);
    std::signal(SIGXFSZ, Handler);
  }

private:
  rlimit Saved{};
  void (*Handler)(int) = nullptr;
};

}  // namespace

class BackupTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Folder = std::make_unique<TProgramFolder>();
    Recorder = std::make_unique<TRecorder>();
    std::filesystem::create_directory(Folder->Path("backup"));
    Folder->Write("data/t.xml", Packet(Fields, ThreeRows));
  }
  void cleanup() {
    Recorder.reset();
    Folder.reset();
  }

  void DataEditorKeepsTheFileBeforeItsFirstWrite();
  void NothingIsKeptWithoutTheFolderOrWithKeepZero();
  void ADataEditorBackupThatFailsIsReportedOnceAndTheChangesAreSaved();
  void StructureSavedOverADataFileKeepsItsRecords();
  void AStructureBackupThatFailsIsReportedAndTheStructureSaved();
  void ADataFileNamedAtTheLimitIsKept();
  void APipeInPlaceOfTheOpenDataFileHoldsNothingUp();

private:
  std::vector<std::string> Backups() const { return ListBackups(Folder->Path("backup"), "t.xml"); }
  std::string Backup(size_t i) const { return Folder->Read("backup/" + Backups().at(i)); }
  // A structure editor that saves one Integer field "Id" over data/<name>.
  void SaveStructure(const std::string& name) {
    TstructEdF editor;
    editor.show();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    editor.FormCreate();
    QTest::mouseClick(editor.ToolButton1, Qt::LeftButton);
    QTest::keyClicks(editor.Frames().last()->Edit1, "Id");
    Recorder->FileAnswers << QString::fromStdString(Folder->Path("data/" + name));
    QTest::mouseClick(editor.ToolButton5, Qt::LeftButton);
  }

  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TRecorder> Recorder;
};

void BackupTest::DataEditorKeepsTheFileBeforeItsFirstWrite() {
  const std::string original = Folder->Read("data/t.xml");
  std::string afterFirstWindow;
  {
    TDataEdDriver ed(*Folder);
    QVERIFY(Backups().empty());  // opening writes nothing, so nothing is kept
    ed.ClickCell(0, 0);
    ed.Type("X");
    ed.Key(Qt::Key_Return);
    QCOMPARE(Backups().size(), 1u);
    QCOMPARE(Backup(0), original);
    // Later writes of the same window keep nothing more.
    ed.Key(Qt::Key_Delete, Qt::ControlModifier);
    ed.Key(Qt::Key_Z, Qt::ControlModifier);
    ed.Key(Qt::Key_Y, Qt::ControlModifier);
    QTest::mouseClick(ed.Button(9), Qt::LeftButton);  // Refresh
    ed.Key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(Backups().size(), 1u);
    afterFirstWindow = Folder->Read("data/t.xml");
    QVERIFY(ed->close());
  }
  QCOMPARE(Backups().size(), 1u);  // closing wrote nothing new
  // Each window keeps the file before its own first write.
  TDataEdDriver second(*Folder);
  second.Key(Qt::Key_Delete, Qt::ControlModifier);
  QCOMPARE(Backups().size(), 2u);
  QCOMPARE(Backup(0), original);
  QCOMPARE(Backup(1), afterFirstWindow);
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void BackupTest::NothingIsKeptWithoutTheFolderOrWithKeepZero() {
  for (const bool withFolder : {false, true}) {
    if (!withFolder) std::filesystem::remove(Folder->Path("backup"));
    Konfig->BackupKeep = withFolder ? 0 : 10;
    TDataEdDriver ed(*Folder);
    ed.Key(Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(!Folder->Read("data/t.xml").empty());
    QCOMPARE(Folder->Exists("backup"), withFolder);  // the program makes no folder
    if (withFolder) QCOMPARE(std::filesystem::is_empty(Folder->Path("backup")), true);
    QVERIFY(ed->close());
    std::filesystem::create_directory(Folder->Path("backup"));
  }
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void BackupTest::ADataEditorBackupThatFailsIsReportedOnceAndTheChangesAreSaved() {
  // One long record makes the file too large to copy; without it the file can be written.
  Folder->Write("data/t.xml", Packet(Fields, "<ROW Name=\"" + std::string(3000, 'L') +
                                                 "\" Qty=\"0\"/>" + ThreeRows));
  TDataEdDriver ed(*Folder);
  {
    TFileSizeLimit limit(2048);
    ed.Key(Qt::Key_Delete, Qt::ControlModifier);
    ed.ClickCell(0, 0);
    ed.Type("X");
    ed.Key(Qt::Key_Return);
  }
  QCOMPARE(
      Recorder->StandardErrors,
      QStringList({"Cannot keep a backup of \"" +
                   QString::fromStdString(Folder->Path("data/t.xml")) + "\". File too large."}));
  QVERIFY(Recorder->Errors.isEmpty());
  QVERIFY(Backups().empty());  // no part of the copy is left
  TTable file;
  file.LoadFromFile(Folder->Path("data/t.xml"));
  QCOMPARE(file.RecordCount(), 3);
  QCOMPARE(file.TextAt(0, 0), std::string("X"));
}

void BackupTest::StructureSavedOverADataFileKeepsItsRecords() {
  const std::string records = Folder->Read("data/t.xml");
  SaveStructure("t.xml");
  QCOMPARE(Backups().size(), 1u);
  QCOMPARE(Backup(0), records);
  const std::string structure = Folder->Read("data/t.xml");
  QVERIFY(structure.find("attrname=\"Id\"") != std::string::npos);
  // Every save over a data file keeps it; a new file has nothing to keep.
  SaveStructure("t.xml");
  QCOMPARE(Backups().size(), 2u);
  QCOMPARE(Backup(1), structure);
  SaveStructure("new.xml");
  QVERIFY(ListBackups(Folder->Path("backup"), "new.xml").empty());
  QVERIFY(Recorder->Errors.isEmpty() && Recorder->StandardErrors.isEmpty());
}

void BackupTest::AStructureBackupThatFailsIsReportedAndTheStructureSaved() {
  Folder->Write("data/t.xml", Packet(Fields, "<ROW Name=\"" + std::string(3000, 'L') + "\"/>"));
  {
    TFileSizeLimit limit(2048);
    SaveStructure("t.xml");
  }
  QCOMPARE(Recorder->StandardErrors.size(), 1);
  QVERIFY2(Recorder->StandardErrors[0].endsWith("File too large."),
           qPrintable(Recorder->StandardErrors[0]));
  QVERIFY(Recorder->Errors.isEmpty());
  QVERIFY(Backups().empty());
  QVERIFY(Folder->Read("data/t.xml").find("attrname=\"Id\"") != std::string::npos);
}

void BackupTest::ADataFileNamedAtTheLimitIsKept() {
  for (const size_t length : {236u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".xml";
    Folder->Write("data/" + name, Packet(Fields, ThreeRows));
    const std::string original = Folder->Read("data/" + name);
    TDataEdDriver ed(*Folder, name);
    ed.Key(Qt::Key_Delete, Qt::ControlModifier);
    const std::vector<std::string> backups = ListBackups(Folder->Path("backup"), name);
    QCOMPARE(backups.size(), 1u);
    QCOMPARE(Folder->Read("backup/" + backups[0]), original);
    QVERIFY(ed->close());
  }
  QCOMPARE(Recorder->StandardErrors, QStringList());
  QVERIFY(Recorder->Errors.isEmpty());
}

void BackupTest::APipeInPlaceOfTheOpenDataFileHoldsNothingUp() {
  const std::string path = Folder->Path("data/t.xml");
  TDataEdDriver ed(*Folder);
  std::filesystem::remove(path);
  QCOMPARE(mkfifo(path.c_str(), 0600), 0);
  // A writer that would end a read waiting on the pipe, and tells that there was one.
  std::atomic<bool> done{false}, opened{false};
  std::thread writer([&] {
    while (!done) {
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        opened = true;
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ed.Key(Qt::Key_Delete, Qt::ControlModifier);
  done = true;
  writer.join();
  QVERIFY(!opened);
  // Nothing is kept of a pipe, and the delete is refused: the data file is not the one the
  // window read.
  QVERIFY(Backups().empty());
  QCOMPARE(Recorder->StandardErrors, QStringList());
  QCOMPARE(Recorder->Errors,
           QStringList({"Data file was changed by another program, the change was not saved."}));
  struct stat st {};
  QCOMPARE(lstat(path.c_str(), &st), 0);
  QVERIFY(S_ISFIFO(st.st_mode));
}

QTEST_MAIN(BackupTest)
#include "backup_test.moc"
