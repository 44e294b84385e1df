#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// The object name that marks the translator installed here, so that it is installed once.
constexpr char kTranslatorName[] = "pelmo_qtbase_ja";

}  // namespace

void InstallTranslations() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  if (application->findChild<QTranslator*>(kTranslatorName, Qt::FindDirectChildrenOnly)) return;
  auto* translator = new QTranslator(application);
  translator->setObjectName(kTranslatorName);
  if (!translator->load(QStringLiteral("qtbase_ja"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
  }
}
