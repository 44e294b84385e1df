// Names as pelmo-batch prints them: one line of output is one entry, and no byte of a name ever
// reaches the terminal as a command. A name that holds a control character (C0, DEL or C1), a
// byte that is no UTF-8, or a blank at either end, is printed in the shell's $'...' quoting, as
// GNU ls quotes such names: pasted into a shell it gives the name back byte for byte. Every other
// name is printed as it is.
#pragma once

#include <string>
#include <string_view>

#include "engine.h"

namespace pelmo::cli {

// The name as it is printed: itself, or $'...' with the shell's escapes (\n, \t, \', \\, and
// \ooo for every other control byte and every byte that is no UTF-8).
std::string PrintedName(std::string_view name);

// The problem line with its names (and the path a line names) printed as PrintedName prints them.
std::string PrintedLine(const Problem& problem);

}  // namespace pelmo::cli
