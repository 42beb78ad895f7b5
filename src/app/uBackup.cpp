/*
 * Calls KeepBackup with the configured count, or 10 while Konfig is null; a TError ends in a
 * message box.
 */
#include "app/uBackup.h"

#include "app/global.h"
#include "app/globalUi.h"
#include "app/uKonfig.h"
#include "platform/backupFile.h"
#include "platform/errors.h"

void KeepDataFileBackup(const std::string& path) {
  try {
    KeepBackup(path, ProgramDir() + "backup", Konfig ? Konfig->BackupKeep : 10);
  } catch (const TError& e) {
    ShowStandardError(ExceptionText(e));
  }
}
