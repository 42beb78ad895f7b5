#pragma once
// Rolling backups of data files. Before a data file is written over, its contents as they were
// are kept in the backup folder as <name without .xml>.<yyyy-mm-dd_hh-mm-ss>.xml (local time;
// a second backup within the same second gets "_2", "_3", ... after the time), and only the
// newest `keep` backups of that file stay. The copy is the file system's own (a clone where it
// has one, else copy_file_range), so it costs less than writing the file.
#include <ctime>
#include <string>
#include <vector>

// The backup's file name for a data file ("ean.xml") at a local time; serial 1 has no suffix.
std::string BackupFileName(const std::string& dataFileName, const std::tm& localTime,
                           int serial = 1);

// The backups of a data file (its file name, "ean.xml") in the folder, oldest first; names only.
// Other files of the folder (another data file's backups, the folder's placeholder) are left out.
std::vector<std::string> ListBackups(const std::string& backupDir, const std::string& dataFileName);

// Keeps a copy of the file at path in backupDir, then removes its oldest backups beyond keep
// (a backup that cannot be removed stays). Keeps nothing when keep <= 0, when backupDir is not a
// folder or when the file does not exist, and returns "" then; else the new backup's path.
// Throws TIoError when the copy cannot be made; a partial copy is removed, older backups stay.
std::string KeepBackup(const std::string& path, const std::string& backupDir, int keep,
                       std::time_t now = std::time(nullptr));
