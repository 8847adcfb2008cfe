// Translations of the toolkit's own texts (standard dialog buttons, context
// menus of text fields). The program's texts are Simplified Chinese already.
#pragma once

class QCoreApplication;

namespace ui {

// Installs Qt's Simplified Chinese catalogue into `app`. Returns false when
// the catalogue is not found (the toolkit's texts then stay English).
bool installTranslations(QCoreApplication* app);

}  // namespace ui
