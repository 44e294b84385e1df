/*
 * Builds the two fonts of the windows; setFamilies lists faces in order of preference, so Qt goes
 * on to the next where one is not installed.
 */
#include "DesignFont.h"

#include <QStringList>

QFont DesignFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Yu Gothic UI"),
                    QStringLiteral("Meiryo UI"), QStringLiteral("MS UI Gothic")});
  font.setPointSize(9);
  return font;
}

QFont TitleFont() {
  QFont font;
  font.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
                    QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("Noto Sans CJK JP")});
  font.setPointSize(12);
  return font;
}
