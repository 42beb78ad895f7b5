#include "dataeditor/columnStats.h"

#include <cmath>
#include <vector>

#include "platform/sideBySide.h"

namespace {
// Fewer rows than this are walked on the calling thread alone.
constexpr int64_t RowsPerThread = 200000;
}  // namespace

TColumnStats::TColumnStats(TTable& table) : T(table) { T.AddWatch(this); }

TColumnStats::~TColumnStats() { T.RemoveWatch(this); }

void TColumnStats::SetField(int field) {
  if (field == FieldNo) return;
  FieldNo = field;
  Stale = true;
}

bool TColumnStats::HasValue(const TRowView& row) const {
  if (row.IsNull(FieldNo)) return false;
  if (Type == TFieldType::Date || Type == TFieldType::Boolean) return true;
  return Tally.F.Numeric || !row.Text(FieldNo).empty();
}

double TColumnStats::ValueOf(const TRowView& row) const {
  switch (Type) {
    case TFieldType::Integer: return row.Integer(FieldNo);
    case TFieldType::Float: return row.Float(FieldNo);
    default: return 0;
  }
}

void TColumnStats::TTally::AddToSum(long double x) {
  // Neumaier's sum: what each addition rounds away is kept apart, so that adding and taking
  // away many values leaves the sum as a fresh walk finds it.
  const long double t = RunningSum + x;
  if (std::fabs(RunningSum) >= std::fabs(x))
    Compensation += (RunningSum - t) + x;
  else
    Compensation += (x - t) + RunningSum;
  RunningSum = t;
  F.FloatSum = RunningSum + Compensation;
}

void TColumnStats::TTally::Add(bool hasValue, double v, int32_t integer) {
  ++F.Rows;
  if (!hasValue) return;
  ++F.Count;
  if (!F.Numeric) return;
  if (F.Integer)
    F.IntegerSum += integer;
  else
    AddToSum(v);
  if (F.Count == 1) {
    F.Min = F.Max = v;
    MinCount = MaxCount = 1;
    return;
  }
  if (v < F.Min) {
    F.Min = v;
    MinCount = 1;
  } else if (v == F.Min) {
    ++MinCount;
  }
  if (v > F.Max) {
    F.Max = v;
    MaxCount = 1;
  } else if (v == F.Max) {
    ++MaxCount;
  }
}

bool TColumnStats::TTally::Remove(bool hasValue, double v, int32_t integer) {
  --F.Rows;
  if (!hasValue) return true;
  --F.Count;
  if (!F.Numeric) return true;
  if (F.Integer)
    F.IntegerSum -= integer;
  else
    AddToSum(-static_cast<long double>(v));
  if (F.Count == 0) {
    F.Min = F.Max = 0;
    F.FloatSum = RunningSum = Compensation = 0;
    MinCount = MaxCount = 0;
    return true;
  }
  // The last value equal to an extreme is gone: the next one is not known without a walk.
  bool known = true;
  if (v == F.Min && --MinCount == 0) known = false;
  if (v == F.Max && --MaxCount == 0) known = false;
  return known;
}

void TColumnStats::TTally::Merge(const TTally& o) {
  if (o.F.Count > 0 && F.Numeric) {
    if (F.Count == 0 || o.F.Min < F.Min) {
      F.Min = o.F.Min;
      MinCount = o.MinCount;
    } else if (o.F.Min == F.Min) {
      MinCount += o.MinCount;
    }
    if (F.Count == 0 || o.F.Max > F.Max) {
      F.Max = o.F.Max;
      MaxCount = o.MaxCount;
    } else if (o.F.Max == F.Max) {
      MaxCount += o.MaxCount;
    }
    F.IntegerSum += o.F.IntegerSum;
    AddToSum(o.RunningSum);
    AddToSum(o.Compensation);
  }
  F.Rows += o.F.Rows;
  F.Count += o.F.Count;
}

void TColumnStats::RecordChanged(const TRowView* before, const TRowView* after) {
  if (Stale || FieldNo < 0) return;  // a walk finds everything anyway
  const bool integer = Type == TFieldType::Integer;
  if (before && !Tally.Remove(HasValue(*before), ValueOf(*before), integer ? before->Integer(FieldNo) : 0))
    Stale = true;
  if (after) Tally.Add(HasValue(*after), ValueOf(*after), integer ? after->Integer(FieldNo) : 0);
}

void TColumnStats::Walk() {
  ++WalkCount;
  Tally = TTally{};
  Stale = false;
  if (!T.Active() || FieldNo < 0 || FieldNo >= T.FieldCount()) return;
  Type = T.FieldDefs()[static_cast<size_t>(FieldNo)].Type;
  Tally.F.Numeric = Type == TFieldType::Integer || Type == TFieldType::Float;
  Tally.F.Integer = Type == TFieldType::Integer;
  // The rows of a sorting stand far apart in memory: a walk waits on memory more than it
  // counts, so a few walks side by side each take their stretch.
  const int64_t rows = T.RowCount();
  const size_t parts = rows < 2 * RowsPerThread ? 1 : SideBySideParts();
  std::vector<TTally> tallies(parts, Tally);
  const bool integer = Tally.F.Integer;
  T.ForEachPostedRowInParts(parts, [&](size_t k, const TRowView& row) {
    tallies[k].Add(HasValue(row), ValueOf(row), integer ? row.Integer(FieldNo) : 0);
  });
  for (const TTally& t : tallies) Tally.Merge(t);
}

const TColumnFigures& TColumnStats::Figures() {
  if (!T.Active() || FieldNo < 0) {
    Tally = TTally{};
    Stale = true;
    return Tally.F;
  }
  const int64_t shown = T.RowCount() - (T.State() == TTableState::Insert ? 1 : 0);
  if (Stale || shown != Tally.F.Rows) Walk();
  return Tally.F;
}
