// The table and its file: loading a packet into record blocks (noting which records the
// file holds in the writer's form; a large packet's rows in pieces on a few threads), and
// writing the packet, copying those records' text from the image.
#include "table/tableImpl.h"
#include "table/textRounds.h"
#include "platform/fileLease.h"

#include <atomic>
#include <fcntl.h>

// The image and the bound file are often one descriptor, closed once neither needs it: it is
// never duplicated, as a lease's break is told by the number that took it.
void TTable::TImpl::DropImage() {
  if (ImageFd >= 0 && ImageFd != BoundFd) CloseLater(ImageFd);
  ImageFd = -1;
  std::vector<uint64_t>().swap(ImageOff);
  std::vector<uint32_t>().swap(ImageLen);
  ImageInOrder = false;
  std::vector<TTouch>().swap(Touched);
}

void TTable::TImpl::CheckImageInOrder() {
  Touched.clear();
  ImageInOrder = false;
  const size_t n = Recs.size();
  if (ImageFd < 0 || ImageLen.size() != n || ImageOff.size() != n || Stored.size() != n) return;
  for (size_t i = 0; i < n; ++i) {
    if (ImageLen[i] == NoImage) return;
    if (i > 0 && ImageOff[i] != ImageOff[i - 1] + ImageLen[i - 1]) return;
  }
  ImageInOrder = true;
}

bool TTable::TImpl::ImageUsable() {
  if (ImageFd < 0) return false;
  if (ReadLeaseHeld(ImageFd)) return true;
  DropImage();
  return false;
}

void TTable::TImpl::SetImage(int fd) {
  if (ImageFd >= 0 && ImageFd != fd && ImageFd != BoundFd) CloseLater(ImageFd);
  ImageFd = fd;
  if (::fstat(fd, &ImageStat) != 0) DropImage();
}

// fd is the image's descriptor: the two share it. leased: whether it held its lease when its
// bytes were read or written (broken since, the file counts as changed).
void TTable::TImpl::KnowBound(int fd, bool leased) {
  ForgetBound();
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  BoundFd = fd;
  BoundStat = st;
  BoundLeased = leased;
}

void TTable::TImpl::ForgetBound() {
  if (BoundFd >= 0 && BoundFd != ImageFd) CloseLater(BoundFd);
  BoundFd = -1;
  BoundLeased = false;
}

bool TTable::TImpl::BoundChanged() const {
  if (BoundFd < 0 || FileName.empty()) return false;  // nothing known of it
  struct stat now {};
  if (::stat(FileName.c_str(), &now) != 0) return false;  // gone: a write puts it back
  if (now.st_dev != BoundStat.st_dev || now.st_ino != BoundStat.st_ino) return true;
  // A broken lease: somebody opened it for writing, and within one tick of the clock its times
  // cannot tell whether he wrote.
  if (BoundLeased) return !ReadLeaseHeld(BoundFd);
  return now.st_size != BoundStat.st_size || now.st_mtim.tv_sec != BoundStat.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != BoundStat.st_mtim.tv_nsec || now.st_ctim.tv_sec != BoundStat.st_ctim.tv_sec ||
         now.st_ctim.tv_nsec != BoundStat.st_ctim.tv_nsec;
}

void TTable::TImpl::CheckBound() const {
  if (BoundChanged())
    throw TChangedOnDisk("File " + Quoted(FileName) + " was changed by another program or window");
}

namespace {
// The image's lease was broken while its bytes were copied: the copy may hold another
// program's bytes, so it is made again without the image.
struct TImageLost {};
// The image's lists do not hold what a save of the touched records needs: it walks every one.
struct TNotInOrder {};
}  // namespace

// What the pieces of a read in pieces share: how far each has come, and a stop when the
// user gave up the load.
struct TPieceProgress {
  explicit TPieceProgress(size_t pieces) : Done(new std::atomic<uint64_t>[pieces]), Count(pieces) {
    for (size_t k = 0; k < pieces; ++k) Done[k] = 0;
  }
  std::unique_ptr<std::atomic<uint64_t>[]> Done;
  size_t Count;
  std::atomic<bool> Stop{false};
};

// Where a loader puts the records it makes: the table's own parts, or a piece's.
struct TLoadStore {
  TArena& Arena;
  std::vector<const char*>& Recs;
  std::vector<uint64_t>& Off;
  std::vector<uint32_t>& Len;
};

class TTable::TImpl::TLoader : public TPacketSink {
public:
  explicit TLoader(TImpl& t) : TLoader(t, TLoadStore{t.Arena, t.Recs, t.ImageOff, t.ImageLen}) {}
  TLoader(TImpl& t, TLoadStore store) : Store(store), T(t) {}
  void Fields(std::vector<TPacketField>&& fields) override {
    T.Fields.clear();
    T.KeyedFields = SIZE_MAX;
    Renamed.clear();
    for (size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].AttrName != AttrNameOf(fields[f].Def.Name, Unicode)) Renamed.push_back(f);
      T.Fields.push_back(std::move(fields[f].Def));
    }
    T.KeyFields();  // FieldIndex looks the names up
    T.Layout.Build(T.Fields);
  }
  void Buffer(char* begin, bool unicode) override {
    Begin = begin;
    Write = begin;
    Unicode = unicode;
    T.Form = unicode ? &TTextForm::Unicode() : &TTextForm::CodePage();
  }
  void Row(const TPacketValue* values, int64_t rowNumber, const char* rowStart,
           const char* rowEnd, bool plain) override {
    if (Shared != nullptr && PieceStart == nullptr) StartPiece(rowStart);
    Written = plain && !HoldsRenamed(values);
    const char* const rec = Make(values, rowNumber, nullptr, rowStart);
    const uint64_t off = static_cast<uint64_t>(rowStart - Begin);
    const uint32_t len =
        Written && rowEnd - rowStart < NoImage ? static_cast<uint32_t>(rowEnd - rowStart) : NoImage;
    if (Placed) {
      Store.Recs[Next] = rec;
      Store.Off[Next] = off;
      Store.Len[Next] = len;
      ++Next;
    } else {
      Store.Recs.push_back(rec);
      Store.Off.push_back(off);
      Store.Len.push_back(len);
    }
    if ((rowNumber & 0xFFFF) == 0) Progress(rowStart);
  }
  void RowUpdate(const TPacketValue* values, int64_t rowNumber, const char* rowStart) override {
    const size_t last = Placed ? Next - 1 : Store.Recs.size() - 1;
    Store.Recs[last] = Make(values, rowNumber, Store.Recs[last], rowStart);
    Store.Len[last] = NoImage;
  }
  std::unique_ptr<TPacketSink> PieceSink(size_t piece, size_t pieces, int64_t rows) override;
  void JoinPieces(std::vector<std::unique_ptr<TPacketSink>>& pieces) override;
  // Whether a record's block stands in the text read (else the text may go after the load).
  bool KeptInText() const { return Kept; }
  // The stretches of the text read that hold blocks, each written from its start on, back to
  // back: the rest of the text is not needed once the load is done.
  const std::vector<std::pair<const char*, const char*>>& BlockSpans() const { return Spans; }

protected:
  void CopyBuffer(const TLoader& main) {
    Begin = main.Begin;
    MainWrite = main.Write;
    Unicode = main.Unicode;
    Renamed = main.Renamed;
  }
  // A piece's blocks go into its own stretch of the text, behind its rows: the first piece's
  // from where the loader stands, another's from a little after its start, past what the
  // piece before may look at beyond its own last row.
  void StartPiece(const char* rowStart) {
    PieceStart = rowStart;
    const size_t after = std::min(static_cast<size_t>(rowStart - Begin) + PieceLookAhead, T.FileBytes.size());
    Write = Piece == 0 ? MainWrite : Begin + after;
  }
  TLoadStore Store;
  // A piece's records go straight into the table's lists, at their places: from First on
  // (Next is the place of the next), at most as many as the piece has rows.
  bool Placed = false;
  size_t First = 0, Next = 0;
  TPieceProgress* Shared = nullptr;  // set for a piece of a read in pieces
  size_t Piece = 0;
  const char* PieceStart = nullptr;

private:
  void Progress(const char* rowStart) {
    if (Shared == nullptr) {
      if (T.Owner.OnLoadProgress &&
          !T.Owner.OnLoadProgress(static_cast<uint64_t>(rowStart - Begin), T.FileBytes.size()))
        throw TAbort();
      return;
    }
    Shared->Done[Piece] = static_cast<uint64_t>(rowStart - PieceStart);
    if (Shared->Stop) throw TAbort();
    if (Piece != 0 || !T.Owner.OnLoadProgress) return;  // only the calling thread reports
    uint64_t done = 0;
    for (size_t k = 0; k < Shared->Count; ++k) done += Shared->Done[k];
    if (!T.Owner.OnLoadProgress(done, T.FileBytes.size())) {
      Shared->Stop = true;
      throw TAbort();
    }
  }
  // Whether the ROW has a value under an attribute name that the writer does not give its
  // field: the writer's text of it differs in that name, however plain the ROW is.
  bool HoldsRenamed(const TPacketValue* values) const {
    for (const size_t f : Renamed)
      if (values[f].Data != nullptr) return true;
    return false;
  }
  [[noreturn]] void Bad(std::string_view text, const char* what, size_t f, int64_t row) {
    throw TError("File structure unrecognized: " + Quoted(text) + " is not a valid " + what +
                 " value (field " + Quoted(T.Fields[f].Name) + ", row " + std::to_string(row) + ")");
  }
  // The text of a number value; escapes are rare there.
  std::string_view NumberText(const TPacketValue& v) {
    if (!v.Escaped) return v.Raw();
    Number = Unescaped(v.Raw(), Unicode);
    return Number;
  }
  // A block from the values of one ROW; with base, absent values come from base. Text is
  // unescaped straight into the block, which is then cut to what it holds. The block goes
  // into the file's own bytes behind the ROW when it fits there (it nearly always does, as a
  // block is shorter than its text), else into the arena.
  const char* Make(const TPacketValue* values, int64_t row, const char* base, const char* rowStart) {
    const std::vector<TFieldDef>& fields = T.Fields;
    const std::vector<uint32_t>& slots = T.Layout.Slot;
    const size_t n = fields.size();
    size_t var = 0;
    for (size_t f = 0; f < n; ++f) {
      if (fields[f].Type != TFieldType::String && fields[f].Type != TFieldType::Other) continue;
      if (values[f].Data != nullptr) var += values[f].Size;
      else if (base != nullptr && !BNull(base, static_cast<int>(f))) var += BStr(base, slots[f]).size();
    }
    const size_t bound = T.Layout.Fixed + var;
    char* const limit = Begin + (rowStart - Begin);
    const bool inPlace = Write != nullptr && Write <= limit && static_cast<size_t>(limit - Write) >= bound;
    char* b = inPlace ? Write : Store.Arena.Alloc(bound);
    Kept = Kept || inPlace;
    if (inPlace && (Spans.empty() || Spans.back().second != b)) Spans.emplace_back(b, b);
    // Only the null bits need clearing: the slot of an empty value is never read.
    for (size_t i = 4; i < 4 + (n + 7) / 8; ++i) b[i] = 0;
    uint32_t at = T.Layout.Fixed;
    for (size_t f = 0; f < n; ++f) {
      const uint32_t slot = slots[f];
      const TPacketValue& value = values[f];
      bool isNull = value.Data == nullptr;
      switch (fields[f].Type) {
        case TFieldType::Integer:
        case TFieldType::Float:
        case TFieldType::Date:
        case TFieldType::Boolean:
          if (isNull) {
            if (base != nullptr && !BNull(base, static_cast<int>(f))) {
              std::memcpy(b + slot, base + slot, HeldAsInt32(fields[f].Type) ? 4 : 8);
              continue;
            }
          } else if (fields[f].Type == TFieldType::Date || fields[f].Type == TFieldType::Boolean) {
            // An empty text reads as empty, as for a number; the writer leaves such a value out.
            const std::string_view text = NumberText(value);
            int32_t v = 0;
            bool yes = false;
            if (text.empty()) isNull = true;
            else if (fields[f].Type == TFieldType::Date ? ReadPacketDate(text, v) : ReadPacketBoolean(text, yes)) {
              if (fields[f].Type == TFieldType::Boolean) v = yes;
              std::memcpy(b + slot, &v, 4);
            } else {
              Bad(text, fields[f].Type == TFieldType::Date ? "date" : "boolean", f, row);
            }
            if (Written)
              Written = !isNull && !value.Escaped &&
                        (fields[f].Type == TFieldType::Date ? text.size() == 8 : text == PacketBooleanText(yes));
          } else if (fields[f].Type == TFieldType::Integer) {
            int32_t v = 0;
            const std::string_view text = NumberText(value);
            if (ReadPacketInteger(text, v, isNull)) std::memcpy(b + slot, &v, 4);
            else if (!isNull) Bad(text, "integer", f, row);
            if (Written) Written = !isNull && !value.Escaped && IsWrittenInteger(text);
          } else {
            double v = 0;
            const std::string_view text = NumberText(value);
            if (ReadPacketFloat(text, v, isNull)) std::memcpy(b + slot, &v, 8);
            else if (!isNull) Bad(text, "floating point", f, row);
            if (Written) {
              char digits[32];
              const char* e = WritePacketFloat(digits, v);
              Written = !isNull && !value.Escaped && SameBytes(text, digits, e);
            }
          }
          break;
        default: {
          std::string_view kept;
          if (isNull && base != nullptr && !BNull(base, static_cast<int>(f))) {
            kept = BStr(base, slot);
            isNull = false;
          }
          if (isNull) break;
          if (value.Data != nullptr && value.Bare) Written = false;
          size_t len;
          if (value.Data == nullptr) {
            std::memcpy(b + at, kept.data(), kept.size());
            len = kept.size();
          } else if (value.Escaped) {
            bool own = false;
            len = UnescapeTo(b + at, value.Raw(), Written ? &own : nullptr, Unicode);
            Written = Written && own;
          } else {
            std::memcpy(b + at, value.Data, value.Size);
            len = value.Size;
          }
          Store32(b + slot, at);
          Store32(b + slot + 4, static_cast<uint32_t>(len));
          at += static_cast<uint32_t>(len);
          break;
        }
      }
      if (isNull) b[4 + f / 8] = static_cast<char>(b[4 + f / 8] | (1 << (f % 8)));
    }
    Store32(b, at);
    if (inPlace) {
      Write = b + at;
      Spans.back().second = Write;
    }
    else Store.Arena.Shrink(b, at);
    return b;
  }
  std::string Number;
  char* Begin = nullptr;
  char* Write = nullptr;
  char* MainWrite = nullptr;
  bool Unicode = false;
  // The fields whose attribute name in the file is not the one the writer gives them (a name
  // made unique or cut to length, an attrname other than the fieldname, bytes the writer
  // replaces).
  std::vector<size_t> Renamed;
  bool Written = false;  // the ROW being read is the writer's text of its values
  bool Kept = false;
  std::vector<std::pair<const char*, const char*>> Spans;
  std::unique_ptr<TPieceProgress> OwnShared;
  size_t PlacesGiven = 0;  // the table's list places handed to the pieces so far
  TImpl& T;
};

namespace {
// A piece's own arena, made before its loader (a base class is made first).
struct TPieceParts {
  TArena Arena;
};
}  // namespace

// The loader of one piece of the rows: its records go to their places in the table's lists;
// the blocks that do not fit in its stretch of the text are its own until the pieces are
// joined. Aligned to a cache line, as each is written by its own thread.
class alignas(64) TTable::TImpl::TPieceLoader : private TPieceParts, public TLoader {
public:
  TPieceLoader(TImpl& t, const TLoader& main, TPieceProgress& shared, size_t piece, size_t first)
      : TLoader(t, TLoadStore{TPieceParts::Arena, t.Recs, t.ImageOff, t.ImageLen}) {
    Shared = &shared;
    Piece = piece;
    Placed = true;
    First = Next = first;
    CopyBuffer(main);
  }
  TPieceParts& Parts() { return *this; }
};

std::unique_ptr<TPacketSink> TTable::TImpl::TLoader::PieceSink(size_t piece, size_t pieces,
                                                               int64_t rows) {
  if (piece == 0) {
    OwnShared = std::make_unique<TPieceProgress>(pieces);
    PlacesGiven = Store.Recs.size();
  }
  // Every piece's places are made before any piece runs, so the lists never move under them.
  const size_t first = PlacesGiven;
  PlacesGiven += static_cast<size_t>(rows);
  Store.Recs.resize(PlacesGiven);
  Store.Off.resize(PlacesGiven);
  Store.Len.resize(PlacesGiven);
  return std::make_unique<TPieceLoader>(T, *this, *OwnShared, piece, first);
}

void TTable::TImpl::TLoader::JoinPieces(std::vector<std::unique_ptr<TPacketSink>>& pieces) {
  // A piece whose rows gave fewer records (deleted or modified rows of a change log) leaves
  // places unused: the records after them move up.
  size_t end = pieces.empty() ? Store.Recs.size() : static_cast<TPieceLoader&>(*pieces.front()).First;
  auto moveUp = [&](auto& list, size_t from, size_t to) {
    std::copy(list.begin() + from, list.begin() + to, list.begin() + end);
  };
  for (auto& piece : pieces) {
    TPieceLoader* p = static_cast<TPieceLoader*>(piece.get());
    if (p->First != end) {
      moveUp(Store.Recs, p->First, p->Next);
      moveUp(Store.Off, p->First, p->Next);
      moveUp(Store.Len, p->First, p->Next);
    }
    end += p->Next - p->First;
    Store.Arena.Adopt(p->Parts().Arena);
    Kept = Kept || p->Kept;
    Spans.insert(Spans.end(), p->Spans.begin(), p->Spans.end());
    Write = p->Write;  // rows after these (a later ROWDATA) keep their blocks behind them
  }
  Store.Recs.resize(end);
  Store.Off.resize(end);
  Store.Len.resize(end);
}

void TTable::TImpl::Load(const std::string& path) {
  if (!FileExists(path)) throw TError("File " + Quoted(path) + " not found");
  TByteBuffer bytes;
  const int fd = ReadWholeFileKept(path, bytes);
  const bool leased = ReadLeaseHeld(fd);  // the bytes are what the file holds while it holds
  try {
    LoadBytes(std::move(bytes), " in file " + Quoted(path));
  } catch (...) {
    ::close(fd);
    throw;
  }
  SetImage(fd);
  CheckImageInOrder();
  if (path == FileName) KnowBound(fd, leased);
  else ForgetBound();
}

void TTable::TImpl::LoadBytes(TByteBuffer bytes, const std::string& where) {
  const std::vector<TFieldDef> before = Fields;
  const TTextForm* formBefore = Form;
  try {
    FileBytes = std::move(bytes);
    TLoader loader(*this);
    try {
      ReadDataPacket(FileBytes, loader);
      if (!loader.KeptInText()) FileBytes.Release();  // no block stands in it
      else FileBytes.GiveBackAllBut(loader.BlockSpans());
      Stored.AssignRange(static_cast<uint32_t>(Recs.size()));
      KeepRoomForNewRecords();
    } catch (const TError& e) {
      throw TError(std::string(e.what()) + where);
    }
    Active = true;
    State = TTableState::Browse;
    ChangeCount = 0;
    if (!IndexName.empty()) InForce = BuildNamed(IndexName);
  } catch (...) {
    Release();
    Fields = before;
    Form = formBefore;
    KeyedFields = SIZE_MAX;
    KeyFields();
    Layout.Build(Fields);
    throw;
  }
  Cur = RecordCount() > 0 ? 0 : -1;
  BofFlag = true;
  EofFlag = RecordCount() == 0;
  Notify(&TTableLink::StateChanged);
  Notify(&TTableLink::DataSetChanged);
  if (Owner.AfterScroll) Owner.AfterScroll();
}

std::vector<std::string> TTable::TImpl::AttrPieces() const {
  std::vector<std::string> pieces;
  std::unordered_map<std::string_view, size_t> seen;
  pieces.reserve(Fields.size());
  seen.reserve(Fields.size());
  for (size_t f = 0; f < Fields.size(); ++f) {
    const std::string attr = AttrNameOf(Fields[f].Name, Form->IsUnicode());
    if (!IsValidAttrName(attr)) throw TError("Field name " + Quoted(Fields[f].Name) + " is invalid");
    pieces.push_back(" " + attr + "=\"");
    const auto [at, fresh] = seen.emplace(pieces.back(), f);
    if (!fresh)
      throw TError("Fields " + Quoted(Fields[at->second].Name) + " and " + Quoted(Fields[f].Name) +
                   " have the same name in the file");
  }
  return pieces;
}

namespace {
// An attribute's piece (" Name=\"", at least four bytes) in two stores that may overlap,
// without a call.
inline char* PutPiece(char* p, const std::string& piece) {
  const size_t n = piece.size();
  const char* s = piece.data();
  if (n >= 16) {
    std::memcpy(p, s, n);
  } else if (n >= 8) {
    std::memcpy(p, s, 8);
    std::memcpy(p + n - 8, s + n - 8, 8);
  } else {
    std::memcpy(p, s, 4);
    std::memcpy(p + n - 4, s + n - 4, 4);
  }
  return p + n;
}
}  // namespace

// Makes one record's ROW text at p, which has room for RowBound bytes; returns the new end.
char* TTable::TImpl::MakeRow(const char* b, const std::vector<std::string>& pieces, char* p) const {
  std::memcpy(p, "<ROW", 4);
  p += 4;
  for (size_t f = 0; f < Fields.size(); ++f) {
    if (BNull(b, static_cast<int>(f))) continue;
    p = PutPiece(p, pieces[f]);
    const uint32_t slot = Layout.Slot[f];
    switch (Fields[f].Type) {
      case TFieldType::Integer: p = std::to_chars(p, p + 11, BInt(b, slot)).ptr; break;
      case TFieldType::Float: p = WritePacketFloat(p, BFloat(b, slot)); break;
      case TFieldType::Date: p = WritePacketDate(p, BInt(b, slot)); break;
      case TFieldType::Boolean: {
        const std::string_view text = PacketBooleanText(BInt(b, slot) != 0);
        p = std::copy(text.begin(), text.end(), p);
        break;
      }
      default: p = WriteEscaped(p, BStr(b, slot)); break;
    }
    *p++ = '"';
  }
  *p++ = '/';
  *p++ = '>';
  return p;
}

size_t TTable::TImpl::RowBound(const char* b, const std::vector<std::string>& pieces) const {
  // Every field as if it had a value, each number at its longest, and every byte of the block
  // as String bytes at their longest escape: a little room too much costs nothing.
  size_t bound = 6 + 8 + 6 * static_cast<size_t>(Load32(b));  // "<ROW/>", the escaper's last wide store
  for (const std::string& piece : pieces) bound += piece.size() + 1 + 32;
  return bound;
}

std::string TTable::TImpl::PacketHead() const {
  std::string head;
  head += PacketDeclarationOf(Form->IsUnicode());
  head += PacketMetaStart;
  for (const TFieldDef& f : Fields) AppendFieldElement(head, f, Form->IsUnicode());
  head += PacketMetaEnd;
  return head;
}

std::vector<bool> TTable::TImpl::CopiedFromImage() const {
  std::vector<bool> copied(Recs.size(), false);
  bool any = false;
  std::vector<uint32_t> run;  // the records of a stretch too short yet to be copied
  uint64_t runEnd = 0, runBytes = 0;
  for (auto it = Stored.begin(); it != Stored.end(); ++it) {
    const uint32_t id = *it;
    if (id >= ImageLen.size() || ImageLen[id] == NoImage) {
      run.clear();
      runBytes = 0;
      continue;
    }
    if (runBytes == 0 || ImageOff[id] != runEnd) {
      run.clear();
      runBytes = 0;
    }
    runEnd = ImageOff[id] + ImageLen[id];
    runBytes += ImageLen[id];
    if (runBytes < MinCopiedStretch) {
      run.push_back(id);
      continue;
    }
    for (const uint32_t held : run) copied[held] = true;
    run.clear();
    copied[id] = true;
    any = true;
  }
  if (!any) copied.clear();  // nothing to copy: every record is made, as without an image
  return copied;
}

void TTable::TImpl::WritePacket(TGatherOut& out, TPlaces* placed, bool verifyCopies) {
  const std::vector<std::string> pieces = AttrPieces();
  const std::string head = PacketHead();
  out.Put(head.data(), head.size());
  const bool image = ImageUsable();
  // Only long stretches are copied: a short one costs two calls (the made text before it goes
  // out, then the copy) where its records' text is made on the threads in a fraction of that.
  const std::vector<bool> copied = image ? CopiedFromImage() : std::vector<bool>();
  const bool copying = !copied.empty();
  auto imaged = [&](uint32_t id) { return copying && copied[id]; };
  if (placed != nullptr) {
    placed->Off.assign(Recs.size(), 0);
    placed->Len.assign(Recs.size(), NoImage);
  }

  // The records go in rounds (see textRounds.h): the text of those that the image does not
  // hold is made on a few threads, then each stretch goes out in order: copied stretches of
  // the image as long as they run on, made text in pieces as long as they run on.
  uint64_t runFrom = 0, runSize = 0;
  auto flushRun = [&] {
    if (runSize == 0) return;
    try {
      out.Copy(ImageFd, runFrom, runSize);
    } catch (const TIoError&) {
      if (verifyCopies && !ReadLeaseHeld(ImageFd)) throw TImageLost();  // cut short meanwhile
      throw;
    }
    runSize = 0;
  };
  uint64_t at = head.size();
  uint64_t emitted = 0;  // records gone out
  TTextRounds rounds;
  if (copying) rounds.Makes = [&](uint32_t id) { return !imaged(id); };
  rounds.Make = [&](uint32_t id, TRowText& text) {
    const char* b = Recs[id];
    text.Took(MakeRow(b, pieces, text.Room(RowBound(b, pieces))));
  };
  rounds.Emit = [&](const uint32_t* ids, size_t count, const TRowText& text) {
    const char* made = text.Text().data();
    const char* madeAt = made;  // made text not yet put
    const std::vector<size_t>& lengths = text.RecordLengths();
    size_t k = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t id = ids[i];
      if (placed != nullptr) placed->Off[id] = at;
      if (imaged(id)) {
        if (placed != nullptr) placed->Len[id] = ImageLen[id];
        if (made > madeAt) out.Put(madeAt, static_cast<size_t>(made - madeAt));
        madeAt = made;
        if (runSize > 0 && runFrom + runSize == ImageOff[id]) {
          runSize += ImageLen[id];
        } else {
          flushRun();
          runFrom = ImageOff[id];
          runSize = ImageLen[id];
        }
        at += ImageLen[id];
        continue;
      }
      flushRun();
      const size_t len = lengths[k++];
      made += len;
      at += len;
      if (placed != nullptr) placed->Len[id] = len < NoImage ? static_cast<uint32_t>(len) : NoImage;
    }
    if (made > madeAt) out.Put(madeAt, static_cast<size_t>(made - madeAt));  // made again later
    emitted += count;
    if (Owner.OnSaveProgress) Owner.OnSaveProgress(emitted, Stored.size());
  };
  rounds.Run(Stored);
  flushRun();
  // Every copy is done: had anybody opened the image for writing since it was leased, the
  // lease would read as broken now.
  if (copying && verifyCopies && !ReadLeaseHeld(ImageFd)) throw TImageLost();
  out.Put(PacketEnd.data(), PacketEnd.size());
}

void TTable::TImpl::WriteTouched(TGatherOut& out, const std::vector<std::string>& pieces, TMoved& moved) {
  moved = TMoved();
  const std::string head = PacketHead();
  out.Put(head.data(), head.size());
  // Each record's first entry holds its place in the image.
  std::vector<TTouch> touched = Touched;
  std::stable_sort(touched.begin(), touched.end(), [](const TTouch& a, const TTouch& b) { return a.Id < b.Id; });
  touched.erase(std::unique(touched.begin(), touched.end(), [](const TTouch& a, const TTouch& b) { return a.Id == b.Id; }),
                touched.end());
  std::vector<std::pair<size_t, uint32_t>> made;  // stored position, id
  std::vector<std::pair<uint64_t, uint64_t>> gaps;  // the text of deleted records in the image
  for (const TTouch& t : touched) {
    if (t.Id < Recs.size() && Recs[t.Id] != nullptr) {
      const size_t pos = Stored.PositionOf(t.Id);
      if (pos >= Stored.size()) throw TNotInOrder();
      made.emplace_back(pos, t.Id);
    } else if (t.Len != NoImage) {
      gaps.emplace_back(t.Off, t.Off + t.Len);
      moved.Gone.push_back(t.Id);
    }
  }
  std::sort(made.begin(), made.end());
  std::sort(gaps.begin(), gaps.end());

  uint64_t at = head.size();
  auto copy = [&](uint64_t from, uint64_t to) {
    if (from >= to) return;
    moved.Stretches.push_back({from, to, static_cast<int64_t>(at) - static_cast<int64_t>(from)});
    try {
      out.Copy(ImageFd, from, to - from);
    } catch (const TIoError&) {
      if (!ReadLeaseHeld(ImageFd)) throw TImageLost();  // cut short meanwhile
      throw;
    }
    at += to - from;
  };
  // The stored records from position a to before b, unchanged: one stretch of the image but
  // for the deleted records' text within it.
  auto run = [&](size_t a, size_t b) {
    if (a >= b) return;
    const uint32_t first = Stored[a], last = Stored[b - 1];
    if (first >= ImageLen.size() || last >= ImageLen.size() || ImageLen[first] == NoImage ||
        ImageLen[last] == NoImage || ImageOff[first] > ImageOff[last])
      throw TNotInOrder();
    uint64_t from = ImageOff[first];
    const uint64_t to = ImageOff[last] + ImageLen[last];
    for (auto g = std::lower_bound(gaps.begin(), gaps.end(), std::make_pair(from, uint64_t(0)));
         g != gaps.end() && g->first < to; ++g) {
      copy(from, g->first);
      from = std::max(from, g->second);
    }
    copy(from, to);
  };
  size_t next = 0;  // the first stored position not yet out
  std::string text;
  for (const auto& [pos, id] : made) {
    run(next, pos);
    const char* b = Recs[id];
    text.resize(RowBound(b, pieces));
    const size_t len = static_cast<size_t>(MakeRow(b, pieces, text.data()) - text.data());
    out.Put(text.data(), len);
    moved.Made.push_back({id, len < NoImage ? static_cast<uint32_t>(len) : NoImage, at});
    at += len;
    next = pos + 1;
  }
  run(next, Stored.size());
  if (!ReadLeaseHeld(ImageFd)) throw TImageLost();  // as in WritePacket
  out.Put(PacketEnd.data(), PacketEnd.size());
  if (Owner.OnSaveProgress) Owner.OnSaveProgress(Stored.size(), Stored.size());
}

// One pass over the lists, in place: every record copied moves as its stretch did.
void TTable::TImpl::ApplyMoved(const TMoved& moved) {
  for (const uint32_t id : moved.Gone)
    if (id < ImageLen.size()) ImageLen[id] = NoImage;
  if (ImageLen.size() < Recs.size()) {
    if (ImageLen.capacity() < Recs.size()) {
      ImageOff.reserve(Recs.capacity());
      ImageLen.reserve(Recs.capacity());
    }
    ImageOff.resize(Recs.size(), 0);
    ImageLen.resize(Recs.size(), NoImage);
  }
  const std::vector<TMoved::TStretch>& s = moved.Stretches;
  bool inOrder = true;
  size_t k = 0;  // the stretch of the record before: most records follow it
  for (size_t id = 0, n = ImageLen.size(); id < n; ++id) {
    if (ImageLen[id] == NoImage) continue;
    const uint64_t off = ImageOff[id];
    if (k >= s.size() || off < s[k].From || off >= s[k].To) {
      k = static_cast<size_t>(std::upper_bound(s.begin(), s.end(), off,
                                               [](uint64_t o, const TMoved::TStretch& x) { return o < x.From; }) -
                              s.begin());
      if (k == 0 || off >= s[--k].To) {  // in no stretch: the lists were wrong
        ImageLen[id] = NoImage;
        inOrder = false;
        k = 0;
        continue;
      }
    }
    ImageOff[id] = off + static_cast<uint64_t>(s[k].By);
  }
  for (const TTouch& m : moved.Made) {
    ImageOff[m.Id] = m.Off;
    ImageLen[m.Id] = m.Len;
    inOrder = inOrder && m.Len != NoImage;
  }
  ImageInOrder = inOrder;
}

void TTable::TImpl::WriteTo(const std::string& path) {
  const bool bound = !FileName.empty() && path == FileName;
  if (bound) CheckBound();
  const std::vector<std::string> pieces = AttrPieces();
  TPlaces placed;
  TMoved moved;
  bool touched = ImageInOrder && ImageUsable();
  auto produce = [&](TGatherOut& out) {
    if (touched) WriteTouched(out, pieces, moved);
    else WritePacket(out, &placed);
  };
  // Each retry has one way less to fail: without the touched records alone, without the image.
  int fd = -1;
  while (fd < 0) {
    try {
      fd = ReplaceFileGathered(path, produce);
    } catch (const TImageLost&) {
      DropImage();
      touched = false;
      if (bound) CheckBound();
    } catch (const TNotInOrder&) {
      ImageInOrder = false;
      touched = false;
    }
  }
  if (touched) {
    ApplyMoved(moved);
  } else {
    ImageOff.swap(placed.Off);
    ImageLen.swap(placed.Len);
    size_t held = 0;
    for (const uint32_t len : ImageLen) held += len != NoImage;
    ImageInOrder = held == Stored.size();
  }
  Touched.clear();
  SetImage(fd);
  if (bound) KnowBound(fd, ReadLeaseHeld(fd));
}

std::string TTable::TImpl::PacketText() {
  class TStringOut : public TGatherOut {
  public:
    std::string Text;
    void Put(const char* data, size_t size) override { Text.append(data, size); }
    void Copy(int fd, uint64_t offset, uint64_t size) override {
      const size_t at = Text.size();
      Text.resize(at + size);
      size_t done = 0;
      while (done < size) {
        const ssize_t n = ::pread(fd, Text.data() + at + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw TIoError(IoErrorText(n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
      }
    }
    uint64_t Written() const override { return Text.size(); }
  } out;
  // Room for the whole, guessed from the file the table last read or wrote.
  if (ImageFd >= 0) out.Text.reserve(static_cast<size_t>(ImageStat.st_size) + 4096);
  try {
    WritePacket(out, nullptr);
  } catch (const TImageLost&) {
    DropImage();
    out.Text.clear();
    WritePacket(out, nullptr);
  }
  return std::move(out.Text);
}

// =====================================================================================

void TTable::Open() {
  if (d->Active) return;
  if (d->FileName.empty()) throw TError("No file is bound to the table");
  d->Load(d->FileName);
}

void TTable::LoadFromFile(const std::string& path) {
  Close();
  d->Load(path);
}

void TTable::LoadFromPacket(std::string bytes) {
  Close();
  d->LoadBytes(TByteBuffer(std::move(bytes)), "");
}

void TTable::SaveToFile(const std::string& path) {
  CheckBrowseMode();
  if (!d->Active) return;
  const std::string& target = path.empty() ? d->FileName : path;
  if (target.empty()) throw TError("No file is bound to the table");
  d->WriteTo(target);
  if (target == d->FileName) d->ChangeCount = 0;
}

void TTable::XmlTextPieces(const std::function<void(std::string_view)>& piece) {
  CheckBrowseMode();
  if (!d->Active) return;
  class TPieceOut : public TGatherOut {
  public:
    explicit TPieceOut(const std::function<void(std::string_view)>& piece) : Piece(piece) {}
    void Put(const char* data, size_t size) override {
      Total += size;
      Piece(std::string_view(data, size));
    }
    void Copy(int fd, uint64_t offset, uint64_t size) override {
      if (Buffer.empty()) Buffer.resize(size_t(1) << 20);
      while (size > 0) {
        const ssize_t n = ::pread(fd, Buffer.data(), std::min<uint64_t>(size, Buffer.size()), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw TIoError(IoErrorText(n < 0 ? errno : EIO));
        // Only bytes read while the lease held are the image's: the pieces before went out
        // already, so a break now ends the walk.
        if (!ReadLeaseHeld(fd)) throw TIoError("The file was changed by another program while it was read");
        Put(Buffer.data(), static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
        size -= static_cast<uint64_t>(n);
      }
    }
    uint64_t Written() const override { return Total; }

  private:
    const std::function<void(std::string_view)>& Piece;
    std::vector<char> Buffer;
    uint64_t Total = 0;
  } out(piece);
  d->WritePacket(out, nullptr, false);  // each copied piece was checked as it was read
}

std::string TTable::XmlText() {
  CheckBrowseMode();
  if (!d->Active) return "";
  return d->PacketText();
}

