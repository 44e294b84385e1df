// Names as the windows show them. A file name may hold control characters (a line feed, a tab,
// an escape) and bytes that are no UTF-8; shown as they are they would break a row in two, or
// vanish, or stand for another name. Here each of them is written out as a short escape, in
// every font: \n, \t, \r, \e for an escape, \xHH for every other control byte and every byte
// that is no UTF-8, \uHHHH for a C1 control or a line or paragraph separator. So every name is
// one row, and two names that differ show differently.
#pragma once

#include <QString>
#include <string_view>

// The UTF-8 text (a name, or a line that names files) as the windows show it.
QString ShownName(std::string_view utf8);
