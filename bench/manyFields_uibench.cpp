// The data editor on a table of very many fields (offscreen; 10,000 and 100,000 fields, a few
// records), against the table's own open of the same file: opening the editor up to the
// first painted grid (the grid's columns, the sorting menu with one entry per field, the
// search window), Refresh, and a title click that puts the last field's sorting in force.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/global.h"
#include "app/globalUi.h"
#include "app/uKonfig.h"
#include "dataeditor/dataEd.h"
#include "localization/uLocalization.h"
#include "platform/codePage.h"
#include "platform/collation.h"
#include "platform/formatSettings.h"
#include "widgets/dbGrid.h"
#include "widgets/dialogs.h"
#include "uiBenchSupport.h"

namespace {

const std::string Root = "/tmp/lumeno_fields_bench/";  // the program folder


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
}

// A data file of n fields (Integer, String and Float by turns; names in mixed letter case)
// and three records that fill every tenth field.
std::string FieldsFile(int n) {
  Setup();
  const std::string path = Root + "data/f" + std::to_string(n) + ".xml";
  if (std::filesystem::exists(path)) return path;
  std::string text = "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\">"
                     "<METADATA><FIELDS>";
  auto name = [](int i) { return (i % 2 ? "Field" : "fIELD") + std::to_string(i); };
  for (int i = 0; i < n; ++i) {
    text += "<FIELD attrname=\"" + name(i) + "\" fieldtype=\"";
    text += i % 3 == 0 ? "i4\"" : i % 3 == 1 ? "string\" WIDTH=\"12\"" : "r8\"";
    text += "/>";
  }
  text += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
  for (int r = 0; r < 3; ++r) {
    text += "<ROW";
    for (int i = r; i < n; i += 10)
      text += " " + name(i) + "=\"" + (i % 3 == 1 ? "v" : "") + std::to_string(r + 1) + "\"";
    text += "/>";
  }
  text += "</ROWDATA></DATAPACKET>";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

void BM_TableOpen(benchmark::State& state) {
  const std::string path = FieldsFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TTable table;
    table.SetFileName(path);
    const auto start = TClock::now();
    table.Open();
    table.SetLogChanges(false);
    state.SetIterationTime(Seconds(start));
  }
}
BENCHMARK(BM_TableOpen)->Arg(10000)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

std::unique_ptr<TdataEdF> OpenEditor(const std::string& path) {
  auto ed = std::make_unique<TdataEdF>(path);
  ed->resize(1000, 600);
  ed->show();
  QApplication::setActiveWindow(ed.get());
  Guarded([&] { ed->FormCreate(); });
  ed->Grid()->viewport()->repaint();
  Settle();  // what the event loop does next (the new controls' polish requests)
  return ed;
}

// Construction, set-up and the first paint of the grid.
void BM_EditorOpen(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = FieldsFile(n);
  for (auto _ : state) {
    const auto start = TClock::now();
    auto ed = OpenEditor(path);
    state.SetIterationTime(Seconds(start));
    if (ed->Grid()->ColumnCount() != n || ed->SortingItems().size() != n + 1)
      state.SkipWithError("not every field has its column and entry");
    ed.reset();
    Settle();
  }
}
BENCHMARK(BM_EditorOpen)->Arg(10000)->Arg(100000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EditorRefresh(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto ed = OpenEditor(FieldsFile(n));
  for (auto _ : state) {
    const auto start = TClock::now();
    ed->Button(9)->click();
    ed->Grid()->viewport()->repaint();
    Settle();
    state.SetIterationTime(Seconds(start));
    if (ed->Grid()->ColumnCount() != n) state.SkipWithError("columns lost");
  }
  ed.reset();
  Settle();
}
BENCHMARK(BM_EditorRefresh)->Arg(10000)->Arg(100000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// A click on the last column's title: its default sorting is built and put in force.
void BM_EditorTitleClickLast(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto ed = OpenEditor(FieldsFile(n));
  for (auto _ : state) {
    ed->SortingMenu()->actions().constFirst()->trigger();  // "No sorting"
    const auto start = TClock::now();
    emit ed->Grid()->TitleClick(n - 1);
    ed->Grid()->viewport()->repaint();
    state.SetIterationTime(Seconds(start));
    if (ed->Grid()->ColumnTitleColor(n - 1) != QColor(Qt::red)) state.SkipWithError("not applied");
  }
  ed.reset();
  Settle();
}
BENCHMARK(BM_EditorTitleClickLast)->Arg(10000)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
