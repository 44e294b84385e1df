// The drives the window tests offer: a fixed list, so that no test reads the machine's mount
// table, which other programs change while the tests run.
#pragma once

#include <QDir>

#include "FolderBrowser.h"

// The root alone, labelled as the drive selector labels a volume without a name.
inline FixedVolumes& TestVolumes() {
  static FixedVolumes volumes({{QDir::rootPath(), QDir::rootPath()}});
  return volumes;
}
