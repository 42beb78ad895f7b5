#pragma once
// Rolling backups of data files. Before a data file is written over, its contents as they were
// are kept in the backup folder as <name without .xml>.<yyyy-mm-dd_hh-mm-ss><+hhmm>.xml: the
// local time of the backup and that time's offset from UTC, so that the name tells the moment
// whatever the zone or summer time. A second backup within the same second gets "_2", "_3", ...
// after the offset. Only the newest `keep` backups of that file stay, newest by the moment each
// was made (the offset makes it exact); the one just made always stays, even when the clock was
// set back before it. Backups named by local time alone (yyyy-mm-dd_hh-mm-ss[_n], kept by the
// program before the names told their offset) count as made before all others, in name order.
//
// A backup is copied to a temporary file of the backup folder, named and locked as a save's
// temporary is (platform/safeFile), and renamed to its backup name once whole: a backup killed
// part way leaves no file under a backup name, and its temporary goes with the next save or
// backup into that folder. The copy is the file system's own (a clone where it has one, else
// copy_file_range), so it costs less than writing the file; it is not flushed to disk.
//
// A name too long for the folder's limit on name length with the time added (a data file name
// of more than 223 bytes, where the limit is 255) has its name part cut at a letter boundary and
// followed by "~" and 16 hex digits of a hash of the whole name part, so that the backups of
// two long names alike in their first bytes stay apart.
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

// The backup's file name for a data file ("ean.xml") kept at the moment made, named by the
// local time then; serial 1 has no suffix. nameMax: the backup folder's limit on name length.
std::string BackupFileName(const std::string& dataFileName, std::time_t made, int serial = 1,
                           size_t nameMax = 255);

// The backups of a data file (its file name, "ean.xml") in the folder, oldest first (by the
// moment each was made, as above); names only. Other files of the folder (another data file's
// backups, the temporaries of backups and saves, the folder's placeholder) are left out.
std::vector<std::string> ListBackups(const std::string& backupDir, const std::string& dataFileName);

// Keeps a copy of the file at path in backupDir, then removes its oldest backups beyond keep
// (never the one just made; a backup that cannot be removed stays). Keeps nothing when
// keep <= 0, when backupDir is not a folder, when the file does not exist or is no regular file
// (a pipe or a device is never opened: nothing of it could be kept), and returns "" then; else
// the new backup's path. now: the moment of the backup. Throws TIoError when the copy cannot
// be made; no part of it is left, older backups stay.
std::string KeepBackup(const std::string& path, const std::string& backupDir, int keep,
                       std::time_t now = std::time(nullptr));
