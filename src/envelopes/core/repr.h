// Numbers spelled as Python's repr spells them, for the texts that show a
// tree's values (describe() and the displays).
#pragma once

#include <cstdint>
#include <string>

#include "vocabulary.h"

namespace ondulix {

// Python's repr of a double: its shortest digits. A single-precision value is
// spelled by its own shortest decimal ("0.1", not 0.10000000149011612), read
// as a double. Without `point_zero` a whole number has no ".0" (the parts of
// a complex).
void append_repr(std::string& out, double x, bool point_zero = true);
void append_repr(std::string& out, float x, bool point_zero = true);

// A parameter's value as Python shows it: numbers by repr, True and False,
// and a complex as the complex of its parts' shortest decimals: "(0.5-0.25j)",
// "2j" when the real part is +0, the parts without a ".0".
void append_value(std::string& out, double x);
void append_value(std::string& out, float x);
void append_value(std::string& out, bool b);
void append_value(std::string& out, std::int32_t i);
void append_value(std::string& out, cfloat z);

}  // namespace ondulix
