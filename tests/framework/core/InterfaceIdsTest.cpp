#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "framework/core/returnvalues/ReturnCode.h"

// Every interface id of the central list belongs to one owner: read from the list itself, so a
// new line is checked too.
TEST(InterfaceIds, NoIdTwice) {
  std::ifstream list(RUZA_SOURCE_DIR "/framework/core/returnvalues/ReturnCode.h");
  ASSERT_TRUE(list.is_open());
  const std::regex row(R"(constexpr uint8_t (\w+) = (0x[0-9A-Fa-f]+);)");
  std::map<unsigned long, std::string> owners;
  std::string line;
  size_t rows = 0;
  while (std::getline(list, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, row)) continue;
    rows++;
    const unsigned long id = std::stoul(match[2], nullptr, 16);
    auto [at, inserted] = owners.emplace(id, match[1]);
    EXPECT_TRUE(inserted) << match[2] << " is " << at->second << " and " << match[1];
  }
  EXPECT_GT(rows, 50u);
  EXPECT_EQ(ifid::RW_HANDLER, 0x52);
  EXPECT_EQ(ifid::PLOC_SUPERVISOR_HANDLER, 0x68);
}
