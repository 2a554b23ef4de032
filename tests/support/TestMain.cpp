#include <gtest/gtest.h>

#include "platform/Seams.h"

// Every test process runs with the seams of its profile, as the program does after start-up.
int main(int argc, char** argv) {
  platform::installSeams();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
