/*
 * Passes the table's link callbacks on as Qt signals; a non-null table must outlive the source,
 * whose destructor still calls it.
 */
#include "widgets/dataSource.h"

TDataSource::TDataSource(TTable* table, QObject* parent) : QObject(parent), DataSet(table) {
  if (DataSet) DataSet->AddLink(this);
}

TDataSource::~TDataSource() {
  if (DataSet) DataSet->RemoveLink(this);
}

void TDataSource::DataSetChanged() { emit DataChange(); }
void TDataSource::RecordChanged() { emit RecordChange(); }
void TDataSource::DataSetScrolled() { emit Scrolled(); }
void TDataSource::StateChanged() { emit StateChange(); }
