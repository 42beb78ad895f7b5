#pragma once
// The data source: connects a table to its bound controls and reports every change of the
// table's state, of its data and of its current record as Qt signals.
#include <QObject>

#include "table/memTable.h"

class TDataSource : public QObject, private TTableLink {
  Q_OBJECT
public:
  explicit TDataSource(TTable* table, QObject* parent = nullptr);
  ~TDataSource() override;
  TTable* Table() const { return DataSet; }

signals:
  void StateChange();    // every change of the table's state (OnStateChange)
  void DataChange();     // records, order or fields changed: bound controls re-read all
  void RecordChange();   // a value of the current record changed
  void Scrolled();       // the current record moved

private:
  void DataSetChanged() override;
  void RecordChanged() override;
  void DataSetScrolled() override;
  void StateChanged() override;
  TTable* DataSet;
};
