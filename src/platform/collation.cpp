#include "platform/collation.h"

#include <cstdlib>
#include <memory>
#include <unicode/ucol.h>
#include <vector>

#include "platform/codePage.h"
#include "platform/errors.h"

namespace {

UCollator* Coll(void* p) { return static_cast<UCollator*>(p); }

// Code page text as UTF-16 in a buffer reused by every call of this thread, so an index build
// over many records allocates nothing per record. Every code page character is in the BMP.
const UChar* Decode(std::string_view bytes, std::vector<UChar>& buffer) {
  if (buffer.size() < bytes.size() + 1) buffer.resize(bytes.size() + 64);
  const TCodePage& page = AnsiCodePage();
  UChar* out = buffer.data();
  for (size_t i = 0; i < bytes.size(); ++i)
    out[i] = static_cast<UChar>(page.ToUnicode(static_cast<unsigned char>(bytes[i])));
  return out;
}

std::string IcuLocaleFromEnvironment() {
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value == nullptr || value[0] == 0) continue;
    std::string name(value);
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return "en_US";
    return name;
  }
  return "en_US";
}

// Collators made for the default stay alive for the run: references handed out stay valid.
std::vector<std::unique_ptr<TCollation>>& DefaultCollations() {
  static std::vector<std::unique_ptr<TCollation>> all;
  return all;
}
const TCollation* CurrentDefault = nullptr;

}  // namespace

const TCollation& TCollation::Default() {
  if (CurrentDefault == nullptr) SetDefaultLocale(IcuLocaleFromEnvironment());
  return *CurrentDefault;
}

void TCollation::SetDefaultLocale(const std::string& icuLocale) {
  DefaultCollations().push_back(std::make_unique<TCollation>(icuLocale));
  CurrentDefault = DefaultCollations().back().get();
}

TCollation::TCollation(const std::string& icuLocale) : Collator(nullptr) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* coll = ucol_open(icuLocale.c_str(), &status);
  if (U_FAILURE(status) || coll == nullptr)
    throw TError("No collation for the locale " + icuLocale);
  // Tertiary strength: letter case decides between texts that are otherwise equal.
  ucol_setStrength(coll, UCOL_TERTIARY);
  Collator = coll;
}

TCollation::~TCollation() { ucol_close(Coll(Collator)); }

void TCollation::AppendSortKey(std::string_view cpBytes, std::string& out) const {
  thread_local std::vector<UChar> buffer;
  const UChar* text = Decode(cpBytes, buffer);
  const auto length = static_cast<int32_t>(cpBytes.size());
  // The key keeps ICU's terminating zero byte: no other byte of a key is zero, so keys of
  // several fields appended one after another still compare field by field.
  const size_t start = out.size();
  size_t room = cpBytes.size() * 4 + 16;
  out.resize(start + room);
  int32_t needed = ucol_getSortKey(Coll(Collator), text, length,
                                   reinterpret_cast<uint8_t*>(out.data() + start),
                                   static_cast<int32_t>(room));
  if (static_cast<size_t>(needed) > room) {
    room = static_cast<size_t>(needed);
    out.resize(start + room);
    needed = ucol_getSortKey(Coll(Collator), text, length,
                             reinterpret_cast<uint8_t*>(out.data() + start),
                             static_cast<int32_t>(room));
  }
  out.resize(start + static_cast<size_t>(needed));
}

std::string TCollation::SortKey(std::string_view cpBytes) const {
  std::string key;
  AppendSortKey(cpBytes, key);
  return key;
}

int TCollation::Compare(std::string_view a, std::string_view b) const {
  thread_local std::vector<UChar> bufferA, bufferB;
  const UChar* textA = Decode(a, bufferA);
  const UChar* textB = Decode(b, bufferB);
  const UCollationResult r = ucol_strcoll(Coll(Collator), textA, static_cast<int32_t>(a.size()),
                                          textB, static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}
