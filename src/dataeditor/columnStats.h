#pragma once
// The figures of one field over the records a grid shows (the table's rows in the order in
// force, its unposted new record left out): the count of non-empty values, and for an Integer
// or Float field their sum, average, minimum and maximum. They are found once by a walk over
// the rows and then kept up to date one changed record at a time (the table tells every change
// of a posted record). A change that takes away the last value equal to the minimum (maximum)
// cannot be followed one record at a time: the figures are then found again by a walk, at the
// next read, and so they are whenever the rows counted differ from the rows shown (records that
// came or went without being told one by one, such as a load).
#include <cstdint>

#include "table/memTable.h"

struct TColumnFigures {
  int64_t Rows = 0;   // records counted (every shown posted record)
  int64_t Count = 0;  // of them, those with a value (String: a non-empty text)
  bool Numeric = false;  // Integer or Float: the figures below mean something
  bool Integer = false;
  int64_t IntegerSum = 0;  // Integer: exact
  long double FloatSum = 0;  // Float (and Integer, for the average)
  double Min = 0, Max = 0;   // when Count > 0
  double Sum() const { return Integer ? static_cast<double>(IntegerSum) : static_cast<double>(FloatSum); }
  double Average() const {
    return Count == 0 ? 0 : static_cast<double>((Integer ? static_cast<long double>(IntegerSum) : FloatSum) / Count);
  }
};

class TColumnStats : public TRecordWatch {
public:
  // Watches the table from now on (the table must outlive it or be closed and freed after it:
  // it stops watching when freed).
  explicit TColumnStats(TTable& table);
  ~TColumnStats() override;
  TColumnStats(const TColumnStats&) = delete;
  TColumnStats& operator=(const TColumnStats&) = delete;

  // The field the figures are of (-1: none); another field is walked at the next read.
  void SetField(int field);
  int Field() const { return FieldNo; }
  // The figures are found again by a walk at the next read (a change of order or of the rows
  // shown).
  void Invalidate() { Stale = true; }
  // The figures of the shown records, walked first when they are not known. Nothing (all 0)
  // when the table is not open or the field is none.
  const TColumnFigures& Figures();
  // How many walks were made since the start: for tests and benchmarks.
  int64_t Walks() const { return WalkCount; }

  void RecordChanged(const TRowView* before, const TRowView* after) override;
  void RecordsReleased() override { Stale = true; }

private:
  // The figures of some records, with what keeping them up to date needs.
  struct TTally {
    TColumnFigures F;
    int64_t MinCount = 0, MaxCount = 0;  // values equal to Min (Max)
    long double RunningSum = 0, Compensation = 0;  // the Float sum and what it lost to rounding
    void AddToSum(long double x);
    void Add(bool hasValue, double value, int32_t integer);
    // False when the figures cannot follow: the last value equal to an extreme went.
    bool Remove(bool hasValue, double value, int32_t integer);
    void Merge(const TTally& other);
  };
  void Walk();
  bool HasValue(const TRowView& row) const;
  double ValueOf(const TRowView& row) const;

  TTable& T;
  int FieldNo = -1;
  TFieldType Type = TFieldType::Other;
  bool Stale = true;
  TTally Tally;
  int64_t WalkCount = 0;
};
