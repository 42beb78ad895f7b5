#pragma once
// Backups of data files before they are written over, in ProgramDir() + "backup" (nothing is
// kept when the folder is missing), as many per file as Konfig->BackupKeep says.
#include <string>

// Keeps the data file at path as it is now. A backup that cannot be made is shown in the
// standard error box, and the caller's write goes on; nothing is thrown.
void KeepDataFileBackup(const std::string& path);
