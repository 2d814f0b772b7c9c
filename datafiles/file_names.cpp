/*
 * Turns a folder and a file name into a path, reading the two base paths anew on each call, so a
 * change to either shows in the next path built.
 */
#include "datafiles/file_names.hpp"

#include <cstdio>

#include "datafiles/paths.hpp"

namespace korva {

std::string folderPath(Folder folder) {
  switch (folder) {
    case Folder::main: return mainNodePath;
    case Folder::mwork: return buildPath(mainNodePath, "MWORK");
    case Folder::node: return nodePath;
    case Folder::nwork: return buildPath(nodePath, "NWORK");
  }
  return mainNodePath;
}

std::string pathIn(Folder folder, std::string_view name) { return buildPath(folderPath(folder), name); }

std::string messageFilePath(std::int16_t conference, std::string_view extension) {
  char number[16];
  // Four is a minimum width: 7 gives 0007, 12345 keeps its five digits, and -32768 still fits the
  // buffer.
  std::snprintf(number, sizeof number, "%04d", conference);
  std::string name = "M";
  name += number;
  name += '.';
  name += extension;
  return pathIn(Folder::mwork, name);
}

}  // namespace korva
