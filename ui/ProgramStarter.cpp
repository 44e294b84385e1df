/*
 * Looks for and launches other programs through Qt, behind one shared object without state.
 */
#include "ProgramStarter.h"

#include <QFileInfo>
#include <QProcess>

namespace {

class SystemStarter final : public ProgramStarter {
 public:
  bool FileExists(const QString& path) const override {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.isFile() && !info.isHidden();
  }

  bool Start(const QString& program) override {
    if (program.isEmpty()) return false;
    // Detached, so the started program lives on after this one ends; the result tells only whether
    // it started.
    return QProcess::startDetached(program, {});
  }
};

}  // namespace

ProgramStarter& SystemProgramStarter() {
  static SystemStarter starter;
  return starter;
}
