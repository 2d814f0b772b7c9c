// korva: the BBS's user list. `korva PathToMainNode` opens the main node's data set,
// sorts its users by last and first name and writes USER.LST into the current
// directory; every failure ends the program with status 1 and one line saying why.
#include <string>
#include <vector>

#include "platform/program.hpp"
#include "tool/user_list.hpp"

int main(int argc, char** argv) {
  korva::showUtf8OnConsole();
  // The arguments as UTF-8, the spelling of every path inside the system.
  std::vector<std::string> words = korva::programArguments(argc, argv);
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  return korva::runUserList(static_cast<int>(words.size()), args.data());
}
