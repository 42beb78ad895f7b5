#pragma once
// The in-memory table: field and index definitions, records in their stored order, the states
// browse, edit and insert, and its data packet file (see dataPacket.h for the byte form).
// Every failure is a TError with the table's own English text; callers that expect it show
// their own message.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/textForm.h"

// Date: a day held as the number yyyymmdd ("date" in the file, eight digits). Boolean: a
// Yes/No held as 0 or 1 ("boolean" in the file, TRUE or FALSE). Other: a foreign type kept as text.
enum class TFieldType { Integer, Float, String, Date, Boolean, Other };
// Whether a field's value is held as an int32 (Integer, Date, Boolean).
inline bool HeldAsInt32(TFieldType t) {
  return t == TFieldType::Integer || t == TFieldType::Date || t == TFieldType::Boolean;
}

struct TFieldDef {
  std::string Name;                   // the table's bytes (TextForm); at most 31 letters kept
  TFieldType Type = TFieldType::Integer;
  int32_t Size = 0;                   // String only; 0 for the others
  bool Required = false;
  bool ReadOnly = false, Hidden = false, LinkField = false;  // read from foreign files only
  std::string TypeName;               // "fieldtype" of a foreign file for Other ("time", ...);
                                      // for Date and Boolean the name as read, when not "date"/"boolean"

};

struct TIndexOptions {
  bool Unique = false;
  bool Descending = false;            // applies to the whole key
};

struct TIndexDef {
  std::string Name;
  std::string Fields;                 // names separated by ";"; at most the first 16 take part
  TIndexOptions Options;
};

enum class TTableState { Inactive = 0, Browse = 1, Edit = 2, Insert = 3, SetKey = 4 };
// Edit, insert and set-key together are the editing state.
inline bool IsEditing(TTableState s) {
  return s == TTableState::Edit || s == TTableState::Insert || s == TTableState::SetKey;
}

// One field's value of a posted record, as the table holds it.
struct TRecordValue {
  bool Null = true;
  int32_t I = 0;       // Integer; Date yyyymmdd; Boolean 0 or 1
  double F = 0;        // Float
  std::string S;       // String and Other: the table's bytes (TextForm: code page or UTF-8)
};
using TRecordValues = std::vector<TRecordValue>;  // one per field, in field order

// One field's value for a batch append without a string per value: as TRecordValue, with
// the String or Other bytes where the caller holds them (copied by the append).
struct TValueView {
  bool Null = true;
  int32_t I = 0;
  double F = 0;
  std::string_view S;
};

// A posted record read in place during a walk over the rows (TTable::ForEachRow); valid only
// within the call that gives it. Each getter needs a field of its type; a null value reads as
// 0 or "".
class TRowView {
public:
  bool IsNull(int field) const {
    return (static_cast<unsigned char>(Block[4 + field / 8]) >> (field % 8)) & 1;
  }
  int32_t Integer(int field) const { return IsNull(field) ? 0 : Read<int32_t>(Slot[field]); }
  double Float(int field) const { return IsNull(field) ? 0 : Read<double>(Slot[field]); }
  int32_t Date(int field) const { return Integer(field); }  // yyyymmdd
  bool Boolean(int field) const { return Integer(field) != 0; }
  std::string_view Text(int field) const {
    if (IsNull(field)) return {};
    const uint32_t at = Read<uint32_t>(Slot[field]);
    return {Block + at, Read<uint32_t>(Slot[field] + 4)};
  }

private:
  friend class TTable;
  template <typename T>
  T Read(uint32_t offset) const {
    T v;
    std::memcpy(&v, Block + offset, sizeof v);
    return v;
  }
  const char* Block = nullptr;
  const uint32_t* Slot = nullptr;
};

// The text made of a stretch of consecutive records (TTable::ForEachRowText): the records'
// texts one after the other, and each one's length.
class TRowText {
public:
  // Room for n more bytes at the end: a record's text is written there, then Took its end.
  char* Room(size_t n) {
    if (Capacity - Used < n) Grow(n);
    return Bytes.get() + Used;
  }
  void Took(const char* end) {
    const size_t length = static_cast<size_t>(end - (Bytes.get() + Used));
    Used += length;
    Lengths.push_back(length);
  }
  std::string_view Text() const { return {Bytes.get(), Used}; }
  const std::vector<size_t>& RecordLengths() const { return Lengths; }
  void Clear() {
    Used = 0;
    Lengths.clear();
  }

private:
  void Grow(size_t n);
  std::unique_ptr<char[]> Bytes;
  size_t Capacity = 0, Used = 0;
  std::vector<size_t> Lengths;
};

class TTable;
struct TAppendBlocks;  // the blocks of a batch append or of a part of it (tableImpl.h)

// A share of a batch append that a thread of its own fills (TTable::AppendPart): records are
// kept where they are made, and the batch takes them in order (TTable::TakeAppendPart) without
// copying them. One thread at a time uses a part.
class TAppendPart {
public:
  ~TAppendPart();
  TAppendPart(const TAppendPart&) = delete;
  TAppendPart& operator=(const TAppendPart&) = delete;
  // As TTable::AppendViews (the same checks, the same failures).
  void AppendViews(const std::vector<TValueView>& values);
  size_t Count() const;  // records made since the batch last took this part's

private:
  friend class TTable;
  explicit TAppendPart(const TTable& table);
  const TTable& Table;
  std::unique_ptr<TAppendBlocks> Blocks;
};

// A record of a batch append that a unique index refuses.
struct TAppendFailure {
  size_t Record = 0;      // its place in the batch, 0-based
  std::string IndexName;  // the unique index whose key it repeats
};

// Failures of the table that name what refused, so that a window can say why in its own words;
// each keeps the table's English text.
// A text that a field's type cannot take (SetString): "'x' is not a valid integer value".
class TBadValueError : public TError {
public:
  TBadValueError(const std::string& text, int field, std::string value)
      : TError(text), Field(field), Value(std::move(value)) {}
  int Field;          // the field's number
  std::string Value;  // the text refused (the table's bytes)
};
// A required field without a value (Post and the whole-record calls).
class TRequiredError : public TError {
public:
  TRequiredError(const std::string& text, int field) : TError(text), Field(field) {}
  int Field;
};
// A key that a built unique index holds already ("Key violation").
class TKeyViolation : public TError {
public:
  explicit TKeyViolation(std::string indexName)
      : TError("Key violation"), IndexName(std::move(indexName)) {}
  std::string IndexName;  // the unique index whose key the record repeats
};

// Told of every change of the posted records as it is made, on the thread that makes it (the
// commit of a batch append may run on a worker thread, while the controls are disabled).
class TRecordWatch {
public:
  virtual ~TRecordWatch() = default;
  // before: the record as it was (nullptr for a new record); after: as it is now (nullptr for
  // a removed one). Both are valid during the call only. Must not throw.
  virtual void RecordChanged(const TRowView* before, const TRowView* after) = 0;
  // The records were released (close, and so every load): what was learnt of them is gone.
  virtual void RecordsReleased() = 0;
};

// Remembers one record across moves and changes of order; invalid when there was no record.
struct TBookmark {
  int64_t Id = -1;
  bool Valid() const { return Id >= 0; }
};

// A bound control (grid, data-aware edit, data source). Notifications are held while the
// table's controls are disabled (except StateChanged); EnableControls sends DataSetChanged.
class TTableLink {
public:
  virtual ~TTableLink() = default;
  virtual void DataSetChanged() {}   // records, order, fields or activity changed: re-read all
  virtual void RecordChanged() {}    // a value of the current record changed
  virtual void DataSetScrolled() {}  // the current record moved
  virtual void StateChanged() {}     // the state changed (always delivered)
};

class TTable {
public:
  TTable();
  ~TTable();  // frees: as Close when still open
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  // --- the file ---
  // Binds the table to a file; nothing is read until Open.
  void SetFileName(const std::string& path);
  const std::string& FileName() const;
  // Reads the bound file whole (fields, records, current record the first) and builds the
  // index in force. Throws when no file is bound, the file is missing, unreadable or not a data
  // packet; the table then stays closed and holds nothing of it.
  void Open();
  // Closes (as Close), reads the named file as Open does and opens; the binding is unchanged.
  void LoadFromFile(const std::string& path);
  // The same for data packet bytes in memory (the table keeps them as its storage).
  void LoadFromPacket(std::string bytes);
  // Opens with the field definitions set beforehand and no records; throws when there are none.
  void CreateDataSet();
  void SetLogChanges(bool on);  // the program always switches it off; no change log is kept
  // Ends an edit (posts a modified record, else cancels), then replaces the file (empty path:
  // the bound file) with the whole table as a data packet, safely: on failure the old file is
  // untouched and a TIoError is thrown (TChangedOnDisk for the bound file: see ChangedOnDisk).
  // Does nothing when the table is not open.
  void SaveToFile(const std::string& path = "");
  // The data packet text of the table (ends an edit first as SaveToFile does).
  std::string XmlText();
  // The same text in pieces, in order, without holding it whole (each piece lives until the
  // call returns); ends an edit first. Nothing when the table is not open.
  void XmlTextPieces(const std::function<void(std::string_view)>& piece);
  // Drops an edit in progress unposted; writes the bound file when the table changed since it
  // was opened or last written whole to that file; releases the records. Built indexes are
  // dropped.
  void Close();
  bool Active() const;

  // --- field definitions ---
  // Throws for an empty name, a name equal (any case) to an existing one, a String size below
  // 0, a name whose file attribute name equals an existing one's, and a name with a byte that
  // cannot stand in an attribute name (below 32, "=", quotes, "<", ">", "&", "/"). A Unicode
  // table takes any letter (its attribute name has "_" for what an XML name may not hold) but
  // no malformed UTF-8.
  void AddFieldDef(const std::string& name, TFieldType type, int32_t size = 0,
                   bool required = false);
  // The same for a whole definition (keeps TypeName and the flags of a foreign field; Other
  // needs a TypeName). Field definitions change only while the table is closed.
  void AddFieldDef(const TFieldDef& def);
  void ClearFieldDefs();
  const std::vector<TFieldDef>& FieldDefs() const;
  // How the table's String bytes are text: the code page (the default) or UTF-8 (a Unicode
  // table, whose packet declares encoding="UTF-8"). Set while the table is closed, before its
  // field definitions (their attribute names follow it); CreateDataSet keeps it, a load takes
  // it from the file, and every write gives the packet of the form.
  const TTextForm& TextForm() const;
  void SetTextForm(const TTextForm& form);
  int FieldCount() const;
  int FieldIndex(std::string_view name) const;  // any letter case; -1 when missing

  // --- index definitions ---
  // Throws "Duplicate index name '<name>'" when the name exists (any case).
  void AddIndexDef(const std::string& name, const std::string& fields, TIndexOptions options);
  void ClearIndexDefs();
  const TIndexDef* FindIndexDef(std::string_view name) const;  // any case; nullptr when none
  // Ends an edit, then puts the named index in force ("" = stored order), building it the first
  // time. Throws when no definition has the name, a listed field is missing, or the name is
  // longer than 31; the previous index stays in force. The current record is kept.
  void SetIndexName(const std::string& name);
  const std::string& IndexName() const;

  // --- records and navigation (rows are in the order of the index in force) ---
  int RecordCount() const;  // posted records, every one of them under a filter too
  // Rows shown by a grid: the (shown) records plus an inserted record not yet posted, at its place.
  int RowCount() const;
  int RecNo() const;        // current row, 0-based; -1 when there is none
  bool Eof() const;         // past the last record (after Next on the last, or empty)
  bool Bof() const;
  // Each move first ends an edit (posts a modified record, else cancels); a refused post throws
  // and the record stays current and in editing.
  void First();
  void Next();
  void Prior();
  void Last();
  void MoveTo(int row);
  TBookmark GetBookmark() const;  // invalid on an empty table or an unposted insert
  void GotoBookmark(const TBookmark& b);  // throws when the record is gone
  // Nearest-key move on the index in force: the text (code page bytes) is converted to the type
  // of the index's first field; moves to the first record at or after it. Throws when the text
  // cannot be converted or no index is in force.
  void FindNearest(std::string_view text);

  // --- editing ---
  TTableState State() const;
  void Insert();  // a new empty record before the current one
  void Append();  // a new empty record after the last one
  void Edit();    // on an empty table this inserts instead
  // Throws when not editing ("Dataset not in edit or insert mode"), for a required field without
  // a value (TRequiredError), or for a duplicate key in a built unique index (TKeyViolation,
  // "Key violation"); the record then stays in editing. OnPostError sees the failure first and
  // may throw TAbort instead.
  void Post();
  void Cancel();
  // Deletes the current record (while inserting: cancels the insert). Throws on an empty table.
  void Delete();
  void CheckBrowseMode();  // ends an edit: post when modified, else cancel
  bool Modified() const;   // the record being edited holds changes

  // --- values of the current record (the edit buffer while editing) ---
  bool IsNull(int field) const;
  // Text as the user sees it: Integer decimal, Float at most 15 digits with the user's decimal
  // separator, Date in the user's short date form (four-digit year), Boolean "true" or
  // "false", String bytes; "" when null.
  std::string AsString(int field) const;
  // Appends the same text to out, without a string of its own.
  void AppendText(int field, std::string& out) const;
  int32_t AsInteger(int field) const;  // null gives 0
  double AsFloat(int field) const;     // null gives 0
  // Setters need the editing state. SetString parses Integer and Float text (user's separator;
  // "" sets null, for every type) and throws TBadValueError "'x' is not a valid integer value" /
  // "... floating point value"; a Date takes the user's short form or ISO yyyy-mm-dd ("... is
  // not a valid date"), a Boolean true/false, yes/no, 1/0 and the Czech and German words.
  // SetInteger on a Date needs a valid yyyymmdd; on a Boolean any number but 0 is yes.
  // String values are cut to the field's size in letters (TextForm().Letters: bytes in the code
  // page, code points in a Unicode table, never inside a letter); a Unicode table's malformed
  // UTF-8 is mended (U+FFFD).
  void SetString(int field, std::string_view text);
  void SetInteger(int field, int32_t value);
  void SetFloat(int field, double value);
  void SetNull(int field);

  // --- values of any row, for grids (the edit buffer for the current row while editing) ---
  bool IsNullAt(int row, int field) const;
  std::string TextAt(int row, int field) const;  // as AsString

  // --- whole records (undo, import) ---
  // These work on posted records in the browse state (an edit is ended first, as a move ends
  // it), count as changes, and call neither AfterPost nor AfterDelete: the caller writes the
  // file. Each throws before changing anything: "Record not found" for a gone record, "Key
  // violation" for a key a built unique index holds already, a wrong value count, and (a
  // Unicode table) a text that is not well-formed UTF-8. Values are not cut to the sizes.
  TRecordValues RecordValues(const TBookmark& b) const;  // throws when gone
  int StoredIndex(const TBookmark& b) const;             // place in the stored order; -1 when gone
  // The posted record shown at a row of the order in force (invalid for an unposted insert row
  // and a row out of range), the row a posted record is shown at (-1 when gone), and the record
  // at a place in the stored order (invalid out of range). None of them moves the table.
  TBookmark BookmarkAt(int row) const;
  int RowOf(const TBookmark& b) const;
  TBookmark StoredBookmark(int storedIndex) const;
  // Puts a new record at a place in the stored order (clamped to the ends); it becomes current.
  TBookmark InsertRecord(int storedIndex, const TRecordValues& values);
  // Gives a posted record new values; it stays at its place in the stored order and becomes current.
  void ReplaceRecord(const TBookmark& b, const TRecordValues& values);
  // Removes a posted record; the current row moves as Delete moves it.
  void RemoveRecord(const TBookmark& b);

  // A batch append, all or nothing: BeginAppend starts an empty batch (ending an edit), each
  // AppendValues keeps one record compactly, AppendFailures lists the records that a built
  // unique index refuses (a key already in the table, or one of an earlier record of the
  // batch), and CommitAppend puts every record after the last in the stored order, or throws
  // "Key violation" and adds nothing when there is a failure. CancelAppend drops the batch.
  // The first record added becomes current.
  void BeginAppend();
  void AppendValues(const TRecordValues& values);
  // The same for values given in place (one per field, in field order; the same checks).
  void AppendViews(const std::vector<TValueView>& values);
  // Room for a batch of about this many records and block bytes, so that it is not moved as
  // it grows (the blocks stay where they are made: only their list is moved); a guess too
  // small or too large changes nothing but the speed. Needs a batch.
  void ReserveAppend(size_t records, size_t bytes);
  // Part k of the batch, for a thread of its own to fill beside the others (made on first use,
  // on the calling thread, and kept until the batch ends); TakeAppendPart(k) puts the records
  // it made since the last take after the batch's, in their order. Needs a batch.
  TAppendPart& AppendPart(size_t k);
  void TakeAppendPart(size_t k);
  size_t PendingBytes() const;  // block bytes the batch holds so far
  std::vector<TAppendFailure> AppendFailures() const;
  void CommitAppend();
  void CancelAppend();
  size_t PendingCount() const;

  // Calls visit with each posted record in the order in force, from the first row, without
  // moving the current record; a false return stops the walk. Ends an edit first (a refused
  // post throws). The table must not change during the walk.
  void ForEachRow(const std::function<bool(const TRowView&)>& visit);
  // The same walk over the same rows without ending an edit: the posted values, also of the
  // record being edited. Reads only, so it may run while an edit is in progress.
  void ForEachPostedRow(const std::function<bool(const TRowView&)>& visit) const;
  // The first row from row on (the rows of the order in force) whose posted record match
  // accepts, or -1 when none does; a row below 0 counts as 0. Reads the records in runs, each
  // run's records fetched together before match sees them, so that a walk in an index's order
  // does not wait for memory at each. Does not move the current record or end an edit; match
  // may only read its row.
  int FindRowFrom(int row, const std::function<bool(const TRowView&)>& match) const;
  // The same rows split in parts stretches of consecutive rows (at most parts, at least one),
  // walked side by side (RunSideBySide), part k's rows given with k; visit may only read its
  // row and what belongs to its part. Waits for every part; passes on the first failure.
  void ForEachPostedRowInParts(size_t parts,
                               const std::function<void(size_t part, const TRowView&)>& visit) const;
  // The text of every posted record in the order in force, for writing it out: make appends
  // one record's text to the text of its stretch of consecutive rows, on up to maxThreads
  // threads at once (0: half the machine's, at most 4; the calling thread when none can be
  // had), and emit gets each stretch's text in order on the calling thread while the next
  // stretches are being made. make may only read its row. Ends an edit first (a refused post
  // throws); the table must not change during the walk. A failure of make or emit stops the
  // walk and passes on.
  void ForEachRowText(const std::function<void(const TRowView&, TRowText&)>& make,
                      const std::function<void(const TRowText&)>& emit, unsigned maxThreads = 0);

  // --- filter: the rows show some of the records ---
  // Shows only the posted records that keep accepts, in the order in force, through every
  // call on rows (RowCount, RecNo, the moves, TextAt, ForEachRow, ForEachRowText, FindNearest,
  // bookmarks); RecordCount and the data file still hold every record. keep is called once
  // per record, on up to maxThreads threads at once (0: as ForEachRowText), and may only read
  // its row. progress (optional) gets the records looked at so far and all of them, on the
  // calling thread; false gives up: TAbort is thrown and the rows stay as they were. Ends an
  // edit first (a refused post throws). The current record stays current when it is shown,
  // else the first row becomes current.
  // While filtered, a record posted (new or changed), put back (InsertRecord, ReplaceRecord)
  // or added by a batch is shown at its place, whether keep would accept it or not; a removed
  // one goes; a change of the order keeps the same records shown. A load or Close ends the
  // filter. GotoBookmark of a record that is not shown throws "Record not found".
  void SetFilter(const std::function<bool(const TRowView&)>& keep,
                 const std::function<bool(uint64_t done, uint64_t total)>& progress = {},
                 unsigned maxThreads = 0);
  void ClearFilter();  // every record shown again; the current record is kept
  bool Filtered() const;
  // Changes whenever the shown records are chosen anew (SetFilter, ClearFilter, the end of a
  // filter at a load or Close): what was counted of the shown records is then to be counted again.
  uint64_t ShownVersion() const;
  // The data packet text of the shown records (every record without a filter), in the stored
  // order, in pieces as XmlTextPieces gives them; ends an edit first.
  void ShownXmlTextPieces(const std::function<void(std::string_view)>& piece);

  // Whether the table changed since it was opened or last written whole to its bound file.
  bool ChangedSinceWrite() const;
  // Whether the bound file is no longer the one this table last read or wrote there: another
  // window's save replaced it, or another program opened it for writing (to write it in place,
  // cut it) since. Every write of the bound file (SaveToFile, Close) is then refused with
  // TChangedOnDisk and changes nothing, so that the records saved there are not lost; a load
  // (Open, LoadFromFile of it) makes it known again. False when the file is gone or this table
  // has not read or written it.
  bool ChangedOnDisk() const;
  // The changes since the last write of the bound file are not written at Close: the user
  // chose to drop them (they stay in the table until then).
  void ForgetChanges();

  // --- controls and events ---
  // Record watches (see TRecordWatch); a watch is not owned and must be removed before it goes.
  void AddWatch(TRecordWatch* watch);
  void RemoveWatch(TRecordWatch* watch);
  void AddLink(TTableLink* link);
  void RemoveLink(TTableLink* link);
  void DisableControls();  // nests
  void EnableControls();
  bool ControlsDisabled() const;

  // The owner's handlers (one each). AfterPost and AfterDelete may throw; the failure reaches
  // the caller of Post or Delete, the change stays in the table.
  // Called before a post (BeforePost) and a delete (BeforeDelete) changes anything; a throw
  // passes to the caller as it stands, and the record stays as it was (in editing for a post).
  std::function<void()> BeforePost;
  std::function<void()> BeforeDelete;
  std::function<void()> AfterPost;
  std::function<void()> AfterDelete;
  std::function<void()> AfterScroll;  // after every move of the current record
  std::function<void(const TError&)> OnPostError;
  // Called now and then while a file loads (Open, LoadFromFile, LoadFromPacket), with the
  // bytes read so far and the whole; returning false gives up the load, which then throws
  // TAbort and leaves the table closed.
  std::function<bool(uint64_t done, uint64_t total)> OnLoadProgress;
  // Called now and then while the data packet is written (SaveToFile, XmlText, XmlTextPieces),
  // on the calling thread, with the records gone out so far and all of them.
  std::function<void(uint64_t done, uint64_t total)> OnSaveProgress;

private:
  friend class TAppendPart;
  void BeginInsert(int row, bool atEnd);  // the insert state on a new empty record at row
  struct TImpl;
  std::unique_ptr<TImpl> d;
};
