// The data editor on a generated table (offscreen; 1,000,000 records, or LUMENO_BENCH_RECORDS),
// each against the table operation it rests on and the raw read and safe write of the same
// file, measured in the same run: opening from the Open menu to the first painted grid;
// moving to the last record and by a page; saving one typed value; a post on a built sorting;
// closing an editor with nothing unwritten; applying a String sorting by a title click against
// the table's own index build; one quick-search key press; one filter key press; Search next.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QLineEdit>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/global.h"

#include "app/uKonfig.h"
#include "platform/safeFile.h"
#include "benchData.h"
#include "dataeditor/dataEd.h"
#include "dataeditor/dataEdFilter.h"
#include "dataeditor/search.h"
#include "localization/uLocalization.h"
#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "shell/Main.h"
#include "widgets/dbGrid.h"
#include "widgets/dialogs.h"
#include "uiBenchSupport.h"

namespace {

// LUMENO_BENCH_RECORDS, else 1,000,000.
const int Records = BenchRecords(1000000);
const std::string Root = "/tmp/lumeno_dataed_bench/";  // the program folder


std::string BigFile() { return Root + "data/big.xml"; }

// The program folder with a copy of the generated file (saving rewrites it) and the globals.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  namespace fs = std::filesystem;
  for (const char* sub : {"cfg", "data", "sortings", "languages", "export"})
    fs::create_directories(Root + sub);
  SetProgramDirForTests(Root);
  SetAnsiCodePage(1252);
  SetDecimalSeparator('.');
  TCollation::SetDefaultLocale("en_US");
  static TSilentDialogs silent;
  SetDialogs(&silent);
  Localization = new TLocalization();
  Konfig = new TKonfig();
  fs::copy_file(GeneratedFile(BenchDir("/tmp/lumeno_table_bench"), Records), BigFile(),
                fs::copy_options::overwrite_existing);
  fs::remove(Root + "data/ean.xml");  // the frame's start-up file: one silent failure
}

TMainF& Main() {
  static TMainF* main = nullptr;
  if (!main) {
    Setup();
    main = new TMainF();
    main->resize(1000, 700);
    main->show();
    QApplication::setActiveWindow(main);
    Settle();
  }
  return *main;
}

TdataEdF* Newest(TMainF& main) {
  const QList<QMdiSubWindow*> subs = main.MdiArea()->subWindowList(QMdiArea::CreationOrder);
  return subs.isEmpty() ? nullptr : qobject_cast<TdataEdF*>(subs.back()->widget());
}

QAction* OpenItem(TMainF& main) {
  for (QAction* a : main.Open1()->actions())
    if (a->text() == QStringLiteral("big.xml")) return a;
  return nullptr;
}

void CloseAll(TMainF& main) {
  for (QMdiSubWindow* sub : main.MdiArea()->subWindowList()) sub->close();
  Settle();
}

// One editor on the big file, kept open for the benchmarks that work in it.
TdataEdF& Editor() {
  TMainF& main = Main();
  static QPointer<TdataEdF> ed;
  if (!ed) {
    OpenItem(main)->trigger();
    ed = Newest(main);
    Settle();
    // A large file's open shows its progress window; the offscreen platform gives the
    // activation back to no window when it closes, and keys would have no focused control.
    QApplication::setActiveWindow(&main);
    Settle();
  }
  return *ed;
}

void Paint(TdataEdF& ed) { ed.Grid()->viewport()->repaint(); }

// ---------------- baselines ----------------

// The file read raw into a fresh buffer, and written raw with the safe replace's steps (write,
// fsync, rename, folder fsync): what open and every save are measured against.
void BM_RawRead(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    const auto start = TClock::now();
    struct stat st {};
    ::stat(BigFile().c_str(), &st);
    benchmark::DoNotOptimize(RawRead(BigFile(), static_cast<size_t>(st.st_size)));
    state.SetIterationTime(Seconds(start));
  }
}
BENCHMARK(BM_RawRead)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RawSafeWrite(benchmark::State& state) {
  Setup();
  const std::string bytes = ReadWholeFile(BigFile());
  for (auto _ : state) {
    const auto start = TClock::now();
    RawSafeWrite(Root + "data", "raw.xml", bytes);
    state.SetIterationTime(Seconds(start));
  }
  std::filesystem::remove(Root + "data/raw.xml");
}
BENCHMARK(BM_RawSafeWrite)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------- open ----------------

void BM_TableOpen(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    auto table = std::make_unique<TTable>();
    table->SetFileName(BigFile());
    const auto start = TClock::now();
    table->Open();
    table->SetLogChanges(false);
    state.SetIterationTime(Seconds(start));
  }
}
BENCHMARK(BM_TableOpen)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// From the Open menu command to the first painted grid: the table opened, the search window,
// the sorting menu with one default sorting per field built, the grid laid out and painted.
void BM_EditorOpen(benchmark::State& state) {
  TMainF& main = Main();
  CloseAll(main);
  QAction* open = OpenItem(main);
  for (auto _ : state) {
    const auto start = TClock::now();
    open->trigger();
    TdataEdF* ed = Newest(main);
    Paint(*ed);
    state.SetIterationTime(Seconds(start));
    if (ed->Grid()->model()->rowCount() != Records) state.SkipWithError("not all records shown");
    CloseAll(main);
  }
}
BENCHMARK(BM_EditorOpen)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------- moving ----------------

void BM_TableFirstToLast(benchmark::State& state) {
  TTable& t = Editor().Table();
  for (auto _ : state) {
    t.First();
    const auto start = TClock::now();
    t.Last();
    state.SetIterationTime(Seconds(start));
  }
}
BENCHMARK(BM_TableFirstToLast)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Ctrl+End in the grid: the table moves to the last record and the grid paints it.
void BM_GridFirstToLast(benchmark::State& state) {
  TdataEdF& ed = Editor();
  ed.Grid()->setFocus();
  for (auto _ : state) {
    QTest::keyClick(ed.Grid(), Qt::Key_Home, Qt::ControlModifier);
    Paint(ed);
    const auto start = TClock::now();
    QTest::keyClick(ed.Grid(), Qt::Key_End, Qt::ControlModifier);
    Paint(ed);
    state.SetIterationTime(Seconds(start));
    if (ed.Table().RecNo() != Records - 1) state.SkipWithError("not on the last record");
  }
}
BENCHMARK(BM_GridFirstToLast)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Page Down in the grid, from the middle of the table.
void BM_GridPageDown(benchmark::State& state) {
  TdataEdF& ed = Editor();
  ed.Grid()->setFocus();
  ed.Table().MoveTo(Records / 2);
  Paint(ed);
  for (auto _ : state) {
    const auto start = TClock::now();
    QTest::keyClick(ed.Grid(), Qt::Key_PageDown);
    Paint(ed);
    state.SetIterationTime(Seconds(start));
  }
}
BENCHMARK(BM_GridPageDown)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---------------- saving ----------------

void BM_TableSaveToFile(benchmark::State& state) {
  TTable& t = Editor().Table();
  for (auto _ : state) {
    const auto start = TClock::now();
    t.SaveToFile();
    state.SetIterationTime(Seconds(start));
  }
}
BENCHMARK(BM_TableSaveToFile)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A typed value and Ctrl+S: the post and the write of the whole file.
void BM_EditorSaveOneRecord(benchmark::State& state) {
  TdataEdF& ed = Editor();
  ed.Grid()->setFocus();
  int n = 0;
  for (auto _ : state) {
    ed.Table().First();
    ed.Grid()->SetCurrentColumn(2);  // Title
    Settle();
    QTest::keyClick(QApplication::focusWidget(), char('a' + n++ % 26));
    const auto start = TClock::now();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    Paint(ed);
    state.SetIterationTime(Seconds(start));
    if (ed.Table().State() != TTableState::Browse) state.SkipWithError("not saved");
  }
}
BENCHMARK(BM_EditorSaveOneRecord)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The program's post as the user meets it, in pairs against the raw safe write of the same
// file measured right before: a typed value, then from the Ctrl+S key to the file renamed into
// place (the editor's write after the post returned) and to the grid painted. Fresh memory of
// the file's size is touched before each timed write, so that neither side alone meets the
// virtual machine's slow first touch of new page cache.
void BM_EditorPostToFileAndGrid(benchmark::State& state) {
  TdataEdF& ed = Editor();
  TTable& t = ed.Table();
  ed.Grid()->setFocus();
  const auto save = t.AfterPost;
  TClock::time_point renamed;
  t.AfterPost = [&] {
    if (save) save();
    renamed = TClock::now();
  };
  const std::string bytes = ReadWholeFile(BigFile());
  auto touchFresh = [&] {
    std::unique_ptr<char[]> fresh(new char[bytes.size()]);
    for (size_t at = 0; at < bytes.size(); at += 4096) fresh[at] = 1;
    benchmark::DoNotOptimize(fresh.get());
  };
  std::vector<double> toFile, toGrid, raw, filePairs, gridPairs;
  int n = 0;
  for (auto _ : state) {
    t.First();
    ed.Grid()->SetCurrentColumn(2);  // Title
    Settle();
    touchFresh();
    const auto rawStart = TClock::now();
    RawSafeWrite(Root + "data", "raw.xml", bytes);
    raw.push_back(Seconds(rawStart));
    QTest::keyClick(QApplication::focusWidget(), char('a' + n++ % 26));
    touchFresh();
    const auto start = TClock::now();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    Paint(ed);
    toGrid.push_back(Seconds(start));
    toFile.push_back(std::chrono::duration<double>(renamed - start).count());
    state.SetIterationTime(toGrid.back());
    if (t.State() != TTableState::Browse) state.SkipWithError("not saved");
    filePairs.push_back(toFile.back() / raw.back());
    gridPairs.push_back(toGrid.back() / raw.back());
  }
  t.AfterPost = save;
  std::filesystem::remove(Root + "data/raw.xml");
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  };
  state.counters["raw_ms"] = median(raw) * 1000;
  state.counters["to_file_ms"] = median(toFile) * 1000;
  state.counters["to_grid_ms"] = median(toGrid) * 1000;
  std::sort(filePairs.begin(), filePairs.end());
  state.counters["file_ratio_med"] = filePairs[filePairs.size() / 2];
  state.counters["file_ratio_q1"] = filePairs[filePairs.size() / 4];
  ReportPairRatios(state, gridPairs);  // the grid's: ratio_med, ratio_q1
}
BENCHMARK(BM_EditorPostToFileAndGrid)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

// A typed value and Enter with the Title sorting built and in force: the post (the record
// moves in the index) and the grid repainted, without the file's write (AfterPost is the
// editor's save; here it is measured on its own above). Arg 0 edits a record; arg 1 posts a
// new one (a new record id, its place in the index) in an editor just opened, and gives the
// first such post after the open on its own (first_ms): it is the one that would find the
// table's lists full.
void BM_EditorPostOnBuiltSorting(benchmark::State& state) {
  const bool inserting = state.range(0) == 1;
  if (inserting) CloseAll(Main());
  TdataEdF& ed = Editor();
  ed.Grid()->TitleClick(2);
  Settle();
  TTable& t = ed.Table();
  const auto afterPost = t.AfterPost;
  t.AfterPost = nullptr;
  int n = 0;
  double first = -1, worst = 0;
  for (auto _ : state) {
    t.MoveTo((n * 7919) % Records);
    if (inserting) {
      t.Insert();
      t.SetInteger(0, Records + n);
      t.SetString(1, "N" + std::to_string(n));
    } else {
      t.Edit();
    }
    t.SetString(2, "Q" + std::to_string(n++));
    const auto start = TClock::now();
    t.Post();
    Paint(ed);
    const double took = Seconds(start);
    state.SetIterationTime(took);
    if (first < 0) first = took;
    worst = std::max(worst, took);
  }
  if (inserting) state.counters["first_ms"] = first * 1000;
  state.counters["worst_ms"] = worst * 1000;
  t.AfterPost = afterPost;
  t.SaveToFile();
}
BENCHMARK(BM_EditorPostOnBuiltSorting)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Closing an editor whose table has nothing unwritten (what Quit does for it): no write. The
// file's time must stay.
void BM_EditorCloseUnchanged(benchmark::State& state) {
  TMainF& main = Main();
  CloseAll(main);
  for (auto _ : state) {
    OpenItem(main)->trigger();
    Settle();
    const auto before = std::filesystem::last_write_time(BigFile());
    QMdiSubWindow* sub = main.MdiArea()->subWindowList().back();
    const auto start = TClock::now();
    sub->close();
    Settle();
    state.SetIterationTime(Seconds(start));
    if (std::filesystem::last_write_time(BigFile()) != before) state.SkipWithError("the file was written");
  }
}
BENCHMARK(BM_EditorCloseUnchanged)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------- sorting ----------------

// The table's own build of a String index on the 60-byte Title (a new definition each time).
void BM_TableStringIndexBuild(benchmark::State& state) {
  Setup();
  TTable t;
  t.SetFileName(BigFile());
  t.Open();
  int n = 0;
  for (auto _ : state) {
    const std::string name = "t" + std::to_string(n++);
    t.AddIndexDef(name, "Title", TIndexOptions{});
    const auto start = TClock::now();
    t.SetIndexName(name);
    state.SetIterationTime(Seconds(start));
    t.SetIndexName("");
  }
}
BENCHMARK(BM_TableStringIndexBuild)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A click on the Title column's title in a freshly opened editor: its default sorting built and
// put in force, the titles recoloured, the grid repainted.
void BM_EditorTitleClickStringSorting(benchmark::State& state) {
  TMainF& main = Main();
  CloseAll(main);
  for (auto _ : state) {
    OpenItem(main)->trigger();
    TdataEdF& ed = *Newest(main);
    Paint(ed);
    const auto start = TClock::now();
    ed.Grid()->TitleClick(2);
    Paint(ed);
    state.SetIterationTime(Seconds(start));
    if (ed.Table().IndexName() != "Title") state.SkipWithError("sorting not applied");
    CloseAll(main);
  }
}
BENCHMARK(BM_EditorTitleClickStringSorting)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same click once the index is built: "No sorting" and back.
void BM_EditorTitleClickBuiltSorting(benchmark::State& state) {
  TdataEdF& ed = Editor();
  ed.Grid()->TitleClick(2);
  for (auto _ : state) {
    ed.SortingMenu()->actions().at(0)->trigger();  // "No sorting"
    Paint(ed);
    const auto start = TClock::now();
    ed.Grid()->TitleClick(2);
    Paint(ed);
    state.SetIterationTime(Seconds(start));
    if (ed.Table().IndexName() != "Title") state.SkipWithError("sorting not applied");
  }
}
BENCHMARK(BM_EditorTitleClickBuiltSorting)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// A repaint of the grid alone, for the figures above.
void BM_GridPaint(benchmark::State& state) {
  TdataEdF& ed = Editor();
  for (auto _ : state) {
    const auto start = TClock::now();
    Paint(ed);
    state.SetIterationTime(Seconds(start));
  }
}
BENCHMARK(BM_GridPaint)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---------------- quick search ----------------

// A walk over every record of a table (no controls bound), against which one quick-search key
// press is measured: the key must be a move on the index, not a walk.
void BM_TableWalk(benchmark::State& state) {
  Setup();
  static TTable t;
  if (!t.Active()) {
    t.SetFileName(BigFile());
    t.Open();
  }
  for (auto _ : state) {
    const auto start = TClock::now();
    int n = 0;
    for (t.First(); !t.Eof(); t.Next()) ++n;
    state.SetIterationTime(Seconds(start));
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_TableWalk)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// One typed letter with quick search on the Title sorting: a nearest-key move on the index.
void BM_EditorQuickSearchKey(benchmark::State& state) {
  TdataEdF& ed = Editor();
  ed.Grid()->TitleClick(2);
  if (!ed.Button(10)->isChecked()) ed.Button(10)->click();
  ed.Grid()->setFocus();
  int n = 0;
  for (auto _ : state) {
    QTest::keyClick(ed.Grid(), Qt::Key_Escape);
    Paint(ed);
    const char letter = char('A' + n++ % 26);
    const auto start = TClock::now();
    QTest::keyClick(ed.Grid(), letter);
    Paint(ed);
    state.SetIterationTime(Seconds(start));
    if (ed.QuickSearchText != QString(QChar(letter))) state.SkipWithError("no quick search");
  }
}
BENCHMARK(BM_EditorQuickSearchKey)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One key typed in the filter bar's Title box with the Title sorting in force: every record
// matched again, the shown rows made in the sorting's order and the grid repainted. Each
// iteration types a second letter after a first one (untimed) from an empty box; worst_ms is
// the slowest key.
void BM_EditorFilterKey(benchmark::State& state) {
  TdataEdF& ed = Editor();
  ed.Grid()->TitleClick(2);
  if (!ed.Filter()->Shown()) ed.Filter()->SetShown(true);
  Settle();
  QLineEdit* box = ed.Filter()->ColumnBox(2);
  if (!box) return state.SkipWithError("no Title box");
  double worst = 0;
  int n = 0;
  for (auto _ : state) {
    box->clear();
    QTest::keyClick(box, char('a' + n % 26));
    Paint(ed);
    const char letter = char('a' + (n * 7 + 3) % 26);
    ++n;
    const auto start = TClock::now();
    QTest::keyClick(box, letter);
    Paint(ed);
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds);
    if (!ed.Table().Filtered()) state.SkipWithError("no filter");
  }
  state.counters["worst_ms"] = worst * 1000;
  state.counters["shown"] = ed.Table().RowCount();
  box->clear();
  ed.Filter()->SetShown(false);
}
BENCHMARK(BM_EditorFilterKey)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------- search ----------------

// Search next (the button Alt+H presses; clicked here, without the pressed look's delay) with
// one criterion in the search window: the walk on to the next matching record in the order in
// force and the repaint. range(0): 0 Year 2000 (one record in 125), 1 Title holding "xyz" in any
// case (about one in 700). rows_per_search: how far each search walked.
void BM_EditorSearchNext(benchmark::State& state) {
  TdataEdF& ed = Editor();
  TTable& t = ed.Table();
  const bool byTitle = state.range(0) == 1;
  const int field = t.FieldIndex(byTitle ? "Title" : "Year");
  for (int f = 0; f < ed.SearchWindow->CriterionCount(); ++f) ed.SearchWindow->CriterionBox(f)->clear();
  ed.SearchWindow->CriterionBox(field)->setText(byTitle ? QStringLiteral("xyz") : QStringLiteral("2000"));
  if (!ed.SearchWindow->FindMatch(true)) state.SkipWithError("no first match");
  ed.Button(13)->setEnabled(true);
  Paint(ed);
  double rows = 0;
  for (auto _ : state) {
    const int from = t.RecNo();
    const auto start = TClock::now();
    ed.Button(13)->click();
    Paint(ed);
    state.SetIterationTime(Seconds(start));
    rows += t.RecNo() - from;
    const bool match = byTitle ? QString::fromLatin1(t.AsString(field).c_str()).contains(QLatin1String("xyz"), Qt::CaseInsensitive)
                               : t.AsInteger(field) == 2000;
    if (!match || !ed.Button(13)->isEnabled()) state.SkipWithError("Search next found no match");
  }
  state.counters["rows_per_search"] = rows / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  for (int f = 0; f < ed.SearchWindow->CriterionCount(); ++f) ed.SearchWindow->CriterionBox(f)->clear();
}
BENCHMARK(BM_EditorSearchNext)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CloseAll(Main());
  return 0;
}
