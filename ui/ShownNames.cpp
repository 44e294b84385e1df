#include "ShownNames.h"

QString ShownName(std::string_view utf8) {
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  for (QChar& c : text) {
    const char16_t code = c.unicode();
    if (code < 0x20) {
      c = QChar(static_cast<char16_t>(0x2400 + code));  // the Control Pictures block
    } else if (code == 0x7F) {
      c = QChar(u'\u2421');
    } else if (code >= 0x80 && code <= 0x9F) {
      c = QChar(u'\uFFFD');  // C1 controls have no pictures of their own
    } else if (code == 0x2028 || code == 0x2029) {
      c = QChar(u'\u2424');
    }
  }
  return text;
}
