#include <iostream>

#include "framework/core/globalfunctions/VersionRecord.h"

int main() {
  std::cout << "-- KELU RUZA --" << std::endl;
  std::cout << "-- Compiled for Linux (" << "Xiphos Q7S FM" << ") --" << std::endl;
  std::cout << "-- RUZA v" << version::RUZA << " | VOLN v" << version::VOLN << " --" << std::endl;
  std::cout << "-- " << __DATE__ << " " << __TIME__ << " --" << std::endl;
  return 0;
}
