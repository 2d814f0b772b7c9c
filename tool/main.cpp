// korva: the BBS's user list. `korva PathToMainNode` opens the main node's data set,
// sorts its users by last and first name and writes USER.LST into the current
// directory; every failure ends the program with status 1 and one line saying why.
#include "tool/user_list.hpp"

int main(int argc, char** argv) { return korva::runUserList(argc, argv); }
