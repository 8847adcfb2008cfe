#include "ui/i18n.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui {

bool installTranslations(QCoreApplication* app) {
  // The whole interface is Chinese whatever the desktop's locale, so the
  // toolkit's texts follow it: a Chinese window with an English "Cancel" in
  // its dialogs would read as broken.
  auto* tr = new QTranslator(app);
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!tr->load(QStringLiteral("qtbase_zh_CN"), dir)) {
    delete tr;
    return false;
  }
  return QCoreApplication::installTranslator(tr);
}

}  // namespace ui
