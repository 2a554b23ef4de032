#pragma once

#include <cstddef>
#include <cstdint>

enum class OutputType : uint8_t { DEC = 0, HEX = 1, BIN = 2 };

// Dumps bytes: decimal and hexadecimal straight to standard output, binary on the info stream.
void printArray(const uint8_t* data, size_t size, OutputType type = OutputType::HEX,
                bool printInfo = true, size_t maxCharsPerLine = 10);
