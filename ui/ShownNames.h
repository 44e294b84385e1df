// Names as the windows show them. A file name may hold control characters (a line feed, a tab,
// an escape) and bytes that are no UTF-8; shown as they are they would break a row in two or
// vanish. Here every control character is shown as its visible picture ("␊" for a line feed,
// "␉" for a tab, "␛" for an escape, "␡" for DEL), a line or paragraph separator as "␤", and a
// byte that is no UTF-8 as "�", so that every name is one row and nothing of it is hidden.
#pragma once

#include <QString>
#include <string_view>

// The UTF-8 text (a name, or a line that names files) as the windows show it.
QString ShownName(std::string_view utf8);
