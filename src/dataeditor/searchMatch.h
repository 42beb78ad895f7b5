#pragma once
// Search by per-field criteria: a walk over the records in the order of the index in force.
#include <string>
#include <vector>

#include "table/memTable.h"

struct TCriterion {
  std::string FieldName;  // the field the criterion box is bound to
  std::string Text;       // the table's bytes as typed; empty criteria are skipped
};

// FindMatch steps 2 to 5 on the table: from the first record (fromFirst) or the next one,
// walks until a record satisfies every criterion with text (String: upper-cased text anywhere
// in the upper-cased value; Integer: equal to the text as an integer; Float: equal to the text
// as a number with the user's decimal separator; an empty Integer or Float value counts as 0;
// Date: the same day, the text in the user's short date form or ISO; Yes/No: the text read as
// yes or no (true/false, yes/no, 1/0, ano/ne, ja/nein), an empty value counting as no;
// any other type: no effect; a criterion that cannot be compared matches nothing). Returns
// true with the table on the record; false after returning to the record it started on.
// The first move ends an edit in progress and passes on a refused post.
bool FindMatchInTable(TTable& table, const std::vector<TCriterion>& criteria, bool fromFirst);
