#pragma once

#include <string>

// What the host run's models share. Their faults: a host setting with a list "key=faults,..."
// read once at start, and a file of lines "key=faults" read while the program runs.
namespace sim {

// The chip and offset of a line of the simulated GPIO table, by its line name.
bool findBoardLine(const char* name, std::string& chip, unsigned int& offset);

// The value of `key` in a list "a=x,b=y"; empty when absent (the last entry counts).
std::string listValue(const std::string& list, const std::string& key);
// The faults of `key`: the file's line for it where there is one, else the setting's value.
std::string faultText(const std::string& key, const std::string& setting,
                      const std::string& faultFile);

}  // namespace sim
