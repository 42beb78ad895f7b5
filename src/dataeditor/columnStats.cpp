#include "dataeditor/columnStats.h"

#include <cmath>

TColumnStats::TColumnStats(TTable& table) : T(table) { T.AddWatch(this); }

TColumnStats::~TColumnStats() { T.RemoveWatch(this); }

void TColumnStats::SetField(int field) {
  if (field == FieldNo) return;
  FieldNo = field;
  Stale = true;
}

bool TColumnStats::HasValue(const TRowView& row) const {
  if (row.IsNull(FieldNo)) return false;
  return F.Numeric || !row.Text(FieldNo).empty();
}

double TColumnStats::ValueOf(const TRowView& row) const {
  return Type == TFieldType::Integer ? row.Integer(FieldNo) : row.Float(FieldNo);
}

void TColumnStats::AddToSum(long double x) {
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

void TColumnStats::Add(const TRowView& row) {
  ++F.Rows;
  if (!HasValue(row)) return;
  ++F.Count;
  if (!F.Numeric) return;
  const double v = ValueOf(row);
  if (F.Integer) {
    F.IntegerSum += row.Integer(FieldNo);
  } else {
    AddToSum(v);
  }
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

void TColumnStats::Remove(const TRowView& row) {
  --F.Rows;
  if (!HasValue(row)) return;
  --F.Count;
  if (!F.Numeric) return;
  const double v = ValueOf(row);
  if (F.Integer) {
    F.IntegerSum -= row.Integer(FieldNo);
  } else {
    AddToSum(-v);
  }
  if (F.Count == 0) {
    F.Min = F.Max = 0;
    F.FloatSum = RunningSum = Compensation = 0;
    MinCount = MaxCount = 0;
    return;
  }
  // The last value equal to an extreme is gone: the next one is not known without a walk.
  if (v == F.Min && --MinCount == 0) Stale = true;
  if (v == F.Max && --MaxCount == 0) Stale = true;
}

void TColumnStats::RecordChanged(const TRowView* before, const TRowView* after) {
  if (Stale || FieldNo < 0) return;  // a walk finds everything anyway
  if (before) Remove(*before);
  if (after) Add(*after);
}

void TColumnStats::Walk() {
  ++WalkCount;
  F = TColumnFigures{};
  MinCount = MaxCount = 0;
  RunningSum = Compensation = 0;
  Stale = false;
  if (!T.Active() || FieldNo < 0 || FieldNo >= T.FieldCount()) return;
  Type = T.FieldDefs()[static_cast<size_t>(FieldNo)].Type;
  F.Numeric = Type == TFieldType::Integer || Type == TFieldType::Float;
  F.Integer = Type == TFieldType::Integer;
  T.ForEachPostedRow([this](const TRowView& row) {
    Add(row);
    return true;
  });
}

const TColumnFigures& TColumnStats::Figures() {
  if (!T.Active() || FieldNo < 0) {
    F = TColumnFigures{};
    Stale = true;
    return F;
  }
  const int64_t shown = T.RowCount() - (T.State() == TTableState::Insert ? 1 : 0);
  if (Stale || shown != F.Rows) Walk();
  return F;
}
