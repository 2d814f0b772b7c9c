/*
 * Runs the tests, unless dispatchChild claims the process before GoogleTest parses the arguments.
 */
#include <gtest/gtest.h>

#include "testing/child_process.hpp"

int main(int argc, char** argv) {
  int status = 0;
  if (korva::testing::dispatchChild(argc, argv, &status)) return status;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
