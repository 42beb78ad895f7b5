/*
 * Copies every record of one table into another with a different field list, converting values on
 * the way, and works out which stored sortings that breaks. RestructureTable comes first: it sends
 * each row through ConvertValue where a value may change, and collects losses in a
 * TRestructurePlan. It leaves the plan's Sortings empty. CheckSortings then needs both tables as
 * they stand after that, and tests unique keys by building temporary indexes on them.
 * ReadSortingRows supplies its rows, and WriteSortingRenames puts the Renamed results back into
 * the file.
 */
#include "structure/restructure.h"
#include "table/fieldText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/formatSettings.h"
#include "sortings/sortingFile.h"

namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter for letters above 0x7F: std::tolower is undefined for a negative char.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void SetText(TRecordValue& out, std::string_view text) {
  out.Null = false;
  out.I = 0;
  out.F = 0;
  out.S.assign(text);
}

// A value read where the row holds it.
TValueView ViewOf(const TRowView& row, int field, TFieldType type) {
  // A null field returns the view as constructed, so the accessors below are reached only for a
  // field that holds a value.
  TValueView v;
  if (row.IsNull(field)) return v;
  v.Null = false;
  if (HeldAsInt32(type)) v.I = row.Integer(field);
  else if (type == TFieldType::Float) v.F = row.Float(field);
  else v.S = row.Text(field);
  return v;
}

TValueView ViewOf(const TRecordValue& value) {
  TValueView v;
  v.Null = value.Null;
  v.I = value.I;
  v.F = value.F;
  v.S = value.S;
  return v;
}

// Keeps empty pieces, so n separators give n + 1 pieces: ";Title;Year;" gives "", "Title", "Year",
// "". An empty text gives one empty piece. JoinNames depends on this to restore the outer
// semicolons.
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(';', from);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(from));
      return pieces;
    }
    pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

std::string JoinNames(const std::vector<std::string>& pieces) {
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += ';';
    text += pieces[i];
  }
  return text;
}

// Whether a unique index on these fields can be built over the table's records.
bool KeysUnique(TTable& table, const std::string& fields) {
  // Starts from no index and no definitions and ends the same way, so whatever index the table had
  // in force is gone afterwards.
  table.SetIndexName("");
  table.ClearIndexDefs();
  table.AddIndexDef("restructure check", fields, TIndexOptions{true, false});
  bool unique = true;
  // Selecting the index makes the table build it, and a repeated key shows up as TKeyViolation.
  // Other errors are no answer to the question and pass to the caller.
  try {
    table.SetIndexName("restructure check");
  } catch (const TKeyViolation&) {
    unique = false;
  }
  table.SetIndexName("");
  table.ClearIndexDefs();
  return unique;
}

}  // namespace

std::string ShownText(const TFieldDef& field, const TValueView& value) {
  // A null and an empty String both come out as "", so the shown text alone cannot tell them
  // apart.
  if (value.Null) return {};
  switch (field.Type) {
    case TFieldType::Integer: return std::to_string(value.I);
    case TFieldType::Float: return FloatToText15(value.F, DecimalSeparator());
    case TFieldType::Date: return DateToText(value.I);
    case TFieldType::Boolean: return std::string(BooleanText(value.I != 0));
    default: return std::string(value.S);
  }
}

TConversion ConvertValue(const TFieldDef& from, const TValueView& value, const TFieldDef& to,
                         TRecordValue& out, const TTextForm& form) {
  // out starts as null, so an early return leaves an empty value rather than one from the record
  // before. The value passed in must not refer to out's own string, which is cleared here before
  // the value is read.
  out.Null = true;
  out.I = 0;
  out.F = 0;
  out.S.clear();
  if (value.Null) return TConversion::Kept;
  const auto lost = [&out] {
    out.Null = true;
    out.S.clear();
    return TConversion::Lost;
  };
  // A text taken into a String field, cut to its size.
  const auto text = [&](std::string_view t, bool sameText) {
    // The limit counts letters while the cut is made in bytes, so the form translates one to the
    // other and no letter is split. With Size 3, "Title" is stored as "Tit" and counts as Changed;
    // a negative Size is taken as 0.
    const size_t kept = form.BytesOfLetters(t, static_cast<size_t>(std::max(to.Size, 0)));
    SetText(out, t.substr(0, kept));
    return t.size() > kept || !sameText ? TConversion::Changed : TConversion::Kept;
  };
  switch (from.Type) {
    case TFieldType::Integer:
      switch (to.Type) {
        case TFieldType::Integer:
          out.Null = false;
          out.I = value.I;
          return TConversion::Kept;
        case TFieldType::Float:  // every 32-bit integer is a double exactly
          out.Null = false;
          out.F = value.I;
          return TConversion::Kept;
        // A number too long for the field is cut like other text and reported as Changed, not
        // Lost: 12345 into a String of 3 becomes "123".
        case TFieldType::String: return text(ShownText(from, value), true);
        default: return lost();
      }
    case TFieldType::Float:
      switch (to.Type) {
        case TFieldType::Integer:
          // The range test is written as a negation so that NaN, which fails every comparison, is
          // lost too. It also has to precede the cast below, which is undefined for a double
          // outside int32_t. 2.0 passes; 2.5 and 3e9 are lost.
          if (!(value.F >= INT32_MIN && value.F <= INT32_MAX) || std::trunc(value.F) != value.F)
            return lost();
          out.Null = false;
          out.I = static_cast<int32_t>(value.F);
          return TConversion::Kept;
        case TFieldType::Float:
          out.Null = false;
          out.F = value.F;
          return TConversion::Kept;
        // The text holds at most 15 digits, so a double needing more loses its tail yet counts as
        // Kept, because the grid showed the same text before: 0.1 + 0.2 is stored as "0.3".
        case TFieldType::String: return text(ShownText(from, value), true);
        default: return lost();
      }
    case TFieldType::String:
      switch (to.Type) {
        case TFieldType::Integer: {
          int32_t i = 0;
          if (!TextToInteger(value.S, i)) return lost();
          out.Null = false;
          out.I = i;
          // Kept means the number would be shown exactly as the text was. A text "007" read as 7
          // is Changed, since 7 is shown as "7".
          return std::to_string(i) == value.S ? TConversion::Kept : TConversion::Changed;
        }
        case TFieldType::Float: {
          double f = 0;
          if (!TextToFloat(value.S, DecimalSeparator(), f)) return lost();
          out.Null = false;
          out.F = f;
          // The same round trip as for Integer: with a decimal point in force, "1.50" read as 1.5
          // is shown as "1.5" and so is Changed.
          return FloatToText15(f, DecimalSeparator()) == value.S ? TConversion::Kept
                                                                 : TConversion::Changed;
        }
        case TFieldType::String: return text(value.S, true);
        case TFieldType::Date: {
          int32_t day = 0;
          if (!TextToDate(value.S, day)) return lost();
          out.Null = false;
          out.I = day;
          // Only a text already in the user's short date form is Kept; an ISO date under another
          // short form is Changed.
          return DateToText(day) == value.S ? TConversion::Kept : TConversion::Changed;
        }
        case TFieldType::Boolean: {
          bool yes = false;
          if (!TextToBoolean(value.S, yes)) return lost();
          out.Null = false;
          out.I = yes ? 1 : 0;
          // A text "yes" read as true is Changed, because the field will show "true".
          return BooleanText(yes) == value.S ? TConversion::Kept : TConversion::Changed;
        }
        default: return lost();
      }
    // Both types carry their value in I, but a day number or a flag is not passed on as a number:
    // Date to Integer is lost, as is Date to Boolean.
    case TFieldType::Date:
    case TFieldType::Boolean:
      if (to.Type == from.Type) {
        out.Null = false;
        out.I = value.I;
        return TConversion::Kept;
      }
      if (to.Type == TFieldType::String) return text(ShownText(from, value), true);
      return lost();
    default:
      // For the remaining types Type alone is not enough, TypeName must match as well. The bytes
      // are then copied whole, with no cut to Size, unlike the String case below.
      if (to.Type == from.Type && to.TypeName == from.TypeName) {
        SetText(out, value.S);
        return TConversion::Kept;
      }
      if (to.Type == TFieldType::String) return text(value.S, true);
      return lost();
  }
}

bool TRestructurePlan::SortingsRewritten() const {
  // Only Renamed counts, since WriteSortingRenames ignores the other two kinds.
  return std::any_of(Sortings.begin(), Sortings.end(),
                     [](const TSortingChange& c) { return c.Kind == TSortingChange::Renamed; });
}

TRestructurePlan RestructureTable(TTable& old, const std::vector<TNewField>& fields, TTable& out,
                                  size_t maxListed) {
  if (!old.Active()) throw TError("Cannot perform this operation on a closed dataset");
  const std::vector<TFieldDef> oldDefs = old.FieldDefs();
  const int oldCount = static_cast<int>(oldDefs.size());
  // All the numbers are checked before out is touched, so a refused call leaves its old content in
  // place. Later code indexes by OldField with no further check than for -1.
  for (const TNewField& f : fields)
    if (f.OldField < -1 || f.OldField >= oldCount) throw TError("No such field to take values from");

  out.Close();
  out.ClearIndexDefs();
  out.ClearFieldDefs();
  out.SetTextForm(old.TextForm());  // a Unicode table stays one
  for (const TNewField& f : fields) out.AddFieldDef(f.Def);
  out.CreateDataSet();
  out.SetLogChanges(false);

  TRestructurePlan plan;
  std::vector<int64_t> kept(static_cast<size_t>(oldCount), 0);  // values of each old field
  // Several new fields may take the same old one. Values are counted only for old fields that stay
  // false here, the ones reported as Removed.
  std::vector<bool> taken(static_cast<size_t>(oldCount), false);
  for (const TNewField& f : fields)
    if (f.OldField >= 0) taken[static_cast<size_t>(f.OldField)] = true;

  // How each new field is filled: straight from the row when the value cannot change.
  enum TWay { Empty, Same, SameText, Convert };
  const size_t n = fields.size();
  std::vector<TWay> ways(n, Convert);
  // The way is chosen once per field instead of once per value. Same is for fixed-size values of
  // an unchanged type. SameText is provisional, as each text must still be measured against the
  // new size. Everything else stays Convert, even an unchanged type that is neither.
  for (size_t k = 0; k < n; ++k) {
    const TNewField& f = fields[k];
    if (f.OldField < 0) {
      ways[k] = Empty;
      continue;
    }
    const TFieldDef& from = oldDefs[static_cast<size_t>(f.OldField)];
    if (from.Type == f.Def.Type && (HeldAsInt32(from.Type) || from.Type == TFieldType::Float))
      ways[k] = Same;
    else if (from.Type == TFieldType::String && f.Def.Type == TFieldType::String)
      ways[k] = SameText;
  }

  // One slot per new field, so converting a later field cannot overwrite a text that an earlier
  // view still needs when the row is appended. The slots are reused from row to row.
  std::vector<TRecordValue> converted(n);
  std::vector<TValueView> views(n);
  int64_t record = 0;
  const std::string indexBefore = old.IndexName();
  old.SetIndexName("");  // the file's order of records
  out.BeginAppend();
  try {
    out.ReserveAppend(static_cast<size_t>(old.RecordCount()), 0);
    old.ForEachPostedRow([&](const TRowView& row) {
      ++record;
      for (int f = 0; f < oldCount; ++f)
        if (!taken[static_cast<size_t>(f)] && !row.IsNull(f)) ++kept[static_cast<size_t>(f)];
      // Inside the switch, continue finishes this field and goes on to the next, while break leads
      // to the conversion below. A 5-letter text for a String of 3 takes the second path.
      for (size_t k = 0; k < n; ++k) {
        const TNewField& f = fields[k];
        TValueView& view = views[k];
        switch (ways[k]) {
          case Empty: view = TValueView(); continue;
          case Same: view = ViewOf(row, f.OldField, f.Def.Type); continue;
          case SameText:
            view = ViewOf(row, f.OldField, TFieldType::String);
            if (old.TextForm().Letters(view.S) <= static_cast<size_t>(std::max(f.Def.Size, 0))) continue;
            break;
          case Convert: break;
        }
        const TFieldDef& from = oldDefs[static_cast<size_t>(f.OldField)];
        const TValueView before = ViewOf(row, f.OldField, from.Type);
        const TConversion fate = ConvertValue(from, before, f.Def, converted[k], old.TextForm());
        view = ViewOf(converted[k]);
        if (fate == TConversion::Kept) continue;
        (fate == TConversion::Lost ? plan.LostCount : plan.ChangedCount) += 1;
        // The counters above run on after the list is full: with maxListed 2 and five lost values,
        // LostCount is 5 and Changes holds two entries.
        if (plan.Changes.size() < maxListed)
          plan.Changes.push_back({record, f.Def.Name, ShownText(from, before),
                                  fate == TConversion::Lost ? std::string() : ShownText(f.Def, view),
                                  fate == TConversion::Lost});
      }
      out.AppendViews(views);
      return true;
    });
    // The commit is inside the try, so its failure also cancels the append and gives old its index
    // back before the error goes on.
    out.CommitAppend();
  } catch (...) {
    out.CancelAppend();
    old.SetIndexName(indexBefore);
    throw;
  }
  old.SetIndexName(indexBefore);
  for (int f = 0; f < oldCount; ++f)
    if (!taken[static_cast<size_t>(f)])
      plan.Removed.push_back({oldDefs[static_cast<size_t>(f)].Name, kept[static_cast<size_t>(f)]});
  return plan;
}

std::vector<TSortingChange> CheckSortings(const std::vector<TSortingRow>& rows, TTable& old,
                                          const std::vector<TNewField>& fields, TTable& out) {
  const std::vector<TFieldDef>& oldDefs = old.FieldDefs();
  // The new name of each old field: that of the first new field taking its values.
  std::vector<const std::string*> newName(oldDefs.size(), nullptr);
  // When two new fields take the same old field, the first one in the list gives sortings their
  // new name.
  for (const TNewField& f : fields)
    if (f.OldField >= 0 && !newName[static_cast<size_t>(f.OldField)])
      newName[static_cast<size_t>(f.OldField)] = &f.Def.Name;

  std::vector<TSortingChange> changes;
  for (const TSortingRow& row : rows) {
    // Each row gives either one FieldGone or, failing that, a Renamed, a Duplicates, both or
    // nothing.
    if (!SortingRowDefinesIndex(row.Fields)) continue;
    std::vector<std::string> pieces = SplitNames(row.Fields);
    std::string gone, firstRenamed;
    bool renamed = false;
    // The first and the last piece are what stands before the first and after the last ";".
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
      const int at = old.FieldIndex(pieces[i]);
      if (at < 0) continue;  // named no field before the change either
      // A change of letter case alone is no rename, because sortings name fields without regard to
      // case. With Title renamed to Name, ";Title;Year;" becomes ";Name;Year;".
      const std::string* name = newName[static_cast<size_t>(at)];
      if (!name) {
        if (gone.empty()) gone = pieces[i];
      } else if (!SameNoCase(*name, pieces[i])) {
        if (firstRenamed.empty()) firstRenamed = pieces[i];
        pieces[i] = *name;
        renamed = true;
      }
    }
    const std::string newFields = JoinNames(pieces);
    // A text that would not fit the Fields field cannot name the new name: the sorting names
    // a field that is no longer there.
    if (gone.empty() && renamed && newFields.size() > static_cast<size_t>(SortingFieldsSize))
      gone = firstRenamed;
    // A missing field outweighs any rename in the same sorting: no new text is proposed and its
    // key is not tested.
    if (!gone.empty()) {
      changes.push_back({TSortingChange::FieldGone, row, {}, gone});
      continue;
    }
    if (renamed)
      changes.push_back({TSortingChange::Renamed, row, newFields, {}});
    // Only sortings with the lowest bit of Type set must have unique keys: Type 3 goes on to the
    // test, Type 2 does not.
    if ((row.Type & 1) == 0) continue;
    const std::string newIndex = SortingIndexFields(newFields);
    // Fields the new structure lacks (named no field before either) keep the index from being
    // built at all; that sorting was not usable before the change.
    bool known = true;
    for (const std::string& name : SplitNames(newIndex))
      if (out.FieldIndex(name) < 0) known = false;
    if (!known) continue;
    // The old table is indexed only when the new keys repeat, and a sorting whose keys repeated
    // already is not reported. A cut can cause it: "Title A" and "Title B" in a String of 5 both
    // become "Title".
    if (!KeysUnique(out, newIndex) && KeysUnique(old, SortingIndexFields(row.Fields)))
      changes.push_back({TSortingChange::Duplicates, row, {}, {}});
  }
  return changes;
}

std::vector<TSortingRow> ReadSortingRows(const std::string& sortingFilePath) {
  TTable table;
  table.LoadFromFile(sortingFilePath);
  table.SetLogChanges(false);
  // Columns are found by name, so their order in the file does not matter, but all four must
  // exist. An empty Type or Order is read as 0.
  const int name = table.FieldIndex(SortingNameField), type = table.FieldIndex(SortingTypeField),
            fields = table.FieldIndex(SortingFieldsField), order = table.FieldIndex(SortingOrderField);
  if (name < 0 || type < 0 || fields < 0 || order < 0) throw TError("Not a sorting file");
  std::vector<TSortingRow> rows;
  for (table.First(); !table.Eof(); table.Next())
    rows.push_back({table.AsString(name), table.IsNull(type) ? 0 : table.AsInteger(type),
                    table.AsString(fields), table.IsNull(order) ? 0 : table.AsInteger(order)});
  table.ForgetChanges();
  table.Close();
  return rows;
}

void WriteSortingRenames(const std::string& sortingFilePath,
                         const std::vector<TSortingChange>& changes) {
  TTable table;
  table.LoadFromFile(sortingFilePath);
  table.SetLogChanges(false);
  const int fields = table.FieldIndex(SortingFieldsField), order = table.FieldIndex(SortingOrderField);
  if (fields < 0 || order < 0) throw TError("Not a sorting file");
  for (table.First(); !table.Eof(); table.Next()) {
    if (table.IsNull(order)) continue;
    const int32_t number = table.AsInteger(order);
    // A row must match in both Order and the Fields text as it was read. The break matters after
    // an edit: the row now holds the new text, which a later change with the same Order could
    // match and rename again.
    for (const TSortingChange& c : changes)
      if (c.Kind == TSortingChange::Renamed && c.Row.Order == number &&
          c.Row.Fields == table.AsString(fields)) {
        table.Edit();
        table.SetString(fields, c.NewFields);
        table.Post();
        break;
      }
  }
  // Saving comes after all edits are made in memory, so an error in the loop leaves the file
  // untouched.
  table.SaveToFile(sortingFilePath);
  table.Close();
}
