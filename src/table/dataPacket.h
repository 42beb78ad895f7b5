#pragma once
// The data packet: the one-line XML form in which every table is stored. Its writer pieces
// are packetWriter.h, its reader packetReader.h; here the names of fields and indexes as the
// table and the file compare them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table/memTable.h"
#include "table/packetReader.h"
#include "table/packetWriter.h"

// Names of fields and indexes compared without regard to letter case (the code page's
// upper-casing; Unicode's for a name in UTF-8 with letters beyond ASCII).
bool SameName(std::string_view a, std::string_view b);
// The folded form of a name: two names are the same (as SameName) when their keys are equal.
std::string NameKey(std::string_view name);


// The text form of the data packet file at path, as a load would take it: Unicode for a packet
// declared UTF-8 and well-formed, else the code page (also for a file that cannot be read).
const TTextForm& PacketFileTextForm(const std::string& path);
