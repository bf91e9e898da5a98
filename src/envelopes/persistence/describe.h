// The texts of a tree: describe() and the displays of IPython and Jupyter,
// each value spelled as Python's repr spells it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "../core/abstract_envelope.h"

namespace ondulix {

// The class name Python shows for the node: its kind's, or RealEnvProd and
// COMPLEXEnvProd for the two products.
std::string python_class_name(const AbstractEnvelope& env);
// One line naming the class and its parameters, children included. With a
// limit (at least 1, else std::invalid_argument), a sum shows at most that
// many children (its first and last ones) and nodes nested deeper show as
// "Name(...)".
std::string describe(const AbstractEnvelope& env, std::optional<std::size_t> limit);
// The text of IPython's display: a summary line (class, pulses counted at
// each use, span, sample type), then a describe() bounded to 6 children and
// 1800 characters.
std::string display(const AbstractEnvelope& env);
// `text` escaped in a <pre> block, for Jupyter.
std::string html(const std::string& text);

}  // namespace ondulix
