#include "tool/user_list.hpp"

int main(int argc, char** argv) { return korva::runUserList(argc, argv); }
