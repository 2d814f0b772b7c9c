// The start of a program: its arguments, and the console its messages reach; each
// platform file defines them.
#pragma once

#include <string>
#include <vector>

namespace korva {

// The program's words, argv[0] first, as UTF-8 whatever the system's code page: on
// Windows from the wide command line, since the ANSI code page cannot carry every
// character (every path the platform is given is UTF-8 there too); on Linux argv as
// it is.
std::vector<std::string> programArguments(int argc, char** argv);

// Makes a console that standard output or error writes to show the program's UTF-8
// for as long as it runs (Windows; Linux terminals take UTF-8 as they are).
void showUtf8OnConsole();

}  // namespace korva
