#include <iostream>
#include <string>
#include <vector>

#include "platform/HostSettings.h"
#include "sim/boardtools/BoardTools.h"

// The simulated board tools: one program, linked into the run root's tool folder under the name
// of each tool.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int status = boardtools::runTool(args, platform::settings().root, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
