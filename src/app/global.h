#pragma once
// The program folder: every path is ProgramDir() + a fixed folder name + "/" + a file name.
#include <string>

// The folder of the executable, ending with "/" (never the working directory).
std::string ProgramDir();
// Points ProgramDir at another folder (tests only); the path must end with "/".
void SetProgramDirForTests(const std::string& dir);
