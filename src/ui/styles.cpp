/*
 * Derives the program's look from the application palette at each call: colours by role, whether
 * the palette is dark, button and label importance, and icons from the embedded SVG set. icon()
 * registers the resource on its first call, replaces `currentColor` in the SVG with the tint, and
 * caches one QIcon per icon and tint. Each QIcon is backed by a tintedSvgEngine that renders only
 * when a size is asked for and keeps those pixmaps. setImportance stores the level in a dynamic
 * property that setIcon reads back to pick the tint, so a button's importance has to be set before
 * its icon, as newButton does.
 */
#include "ui/styles.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>

// The resource of a static library must be registered by hand; the function
// lives outside any namespace because the macro names a global symbol.
static void initIconResource() {
  Q_INIT_RESOURCE(icons);
}

namespace ui {

namespace {

// Dynamic property name under which setImportance records a button's level for setIcon.
const char* kImportanceProperty = "mkImportance";

const char* iconFile(Icon which) {
  switch (which) {
    case Icon::Information:
      return ":/icons/information.svg";
    case Icon::Settings:
      return ":/icons/settings.svg";
    case Icon::Search:
      return ":/icons/search.svg";
    case Icon::EyeOff:
      return ":/icons/eye-off.svg";
    case Icon::Play:
      return ":/icons/play.svg";
    case Icon::Pause:
      return ":/icons/pause.svg";
    case Icon::Send:
      return ":/icons/send.svg";
    case Icon::Clear:
      return ":/icons/clear.svg";
  }
  // Reached only for a value outside the enum. The empty path fails to open, and icon() then
  // returns a null icon.
  return "";
}

QPalette palette() {
  return QApplication::palette();
}

}  // namespace

bool darkPalette() {
  // Lightness runs from 0 to 255. A window colour of #303030 has lightness 48, so that palette
  // counts as dark.
  return palette().color(QPalette::Window).lightness() < 128;
}

QColor lookupColor(ThemeColor name) {
  const QPalette pal = palette();
  switch (name) {
    case ThemeColor::Primary:
      return pal.color(QPalette::Highlight);
    case ThemeColor::InputBackground:
      return pal.color(QPalette::Base);
    case ThemeColor::InputBorder:
      return pal.color(QPalette::Mid);
    case ThemeColor::Error:
      // A deep red keeps contrast on light windows, a light one on dark.
      return darkPalette() ? QColor(0xff, 0x6b, 0x6b) : QColor(0xc6, 0x28, 0x28);
  }
  return {};
}

QColor withAlpha(const QColor& c, int alpha) {
  // Converting to RGB first makes the alpha apply to an RGB colour even when `c` came in another
  // spec.
  QColor rgb = c.toRgb();
  rgb.setAlpha(alpha);
  return rgb;
}

namespace {

// Draws one of our SVG icons in a fixed colour at whatever size and device
// pixel ratio a button asks for, when it asks: nothing is rendered up front.
class tintedSvgEngine : public QIconEngine {
 public:
  explicit tintedSvgEngine(QByteArray svg) : svg_(std::move(svg)) {}

  void paint(QPainter* p, const QRect& r, QIcon::Mode mode, QIcon::State) override {
    QSvgRenderer renderer(svg_);
    // Disabled mode multiplies the painter's existing opacity by 0.45; the other modes and every
    // state draw unchanged.
    if (mode == QIcon::Disabled) p->setOpacity(p->opacity() * 0.45);
    renderer.render(p, r);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    // One entry per size and mode. A 24x24 disabled pixmap has the key "24x24/1". State is left
    // out because paint ignores it.
    const QString key = QString::number(size.width()) + QLatin1Char('x') +
                        QString::number(size.height()) + QLatin1Char('/') +
                        QString::number(static_cast<int>(mode));
    if (auto it = cache_.constFind(key); it != cache_.constEnd()) return *it;
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    // Painting is finished before the pixmap is stored and returned.
    p.end();
    cache_.insert(key, pm);
    return pm;
  }

  // The clone gets the SVG bytes but starts with an empty pixmap cache.
  QIconEngine* clone() const override { return new tintedSvgEngine(svg_); }

 private:
  QByteArray svg_;
  QHash<QString, QPixmap> cache_;
};

}  // namespace

QIcon icon(Icon which, const QColor& color) {
  // The resource is registered on the first call only.
  static bool registered = false;
  if (!registered) {
    initIconResource();
    registered = true;
  }
  const QColor tint = color.isValid() ? color : palette().color(QPalette::ButtonText);
  static QHash<QString, QIcon> cache;
  // Key is the enum value followed by the ARGB hex of the tint, such as "2#ffffffff" for Search in
  // opaque white. A palette change gives new keys, and older icons stay cached.
  const QString key = QString::number(static_cast<int>(which)) + tint.name(QColor::HexArgb);
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;

  QFile f(QString::fromLatin1(iconFile(which)));
  // A failed open is not cached, so the next call tries the file again.
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = f.readAll();
  // Written as #rrggbb, so any alpha in the tint does not reach the icon.
  svg.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
  QIcon out(new tintedSvgEngine(std::move(svg)));
  cache.insert(key, out);
  return out;
}

void setImportance(QPushButton* b, Importance level) {
  b->setProperty(kImportanceProperty, static_cast<int>(level));
  switch (level) {
    case Importance::High:
      b->setFlat(false);
      // The palette(...) references take their colours from the button's palette.
      b->setStyleSheet(
          "QPushButton { background-color: palette(highlight); color: palette(highlighted-text);"
          " border: 1px solid palette(highlight); border-radius: 4px; padding: 4px 12px; }"
          "QPushButton:hover { background-color: palette(highlight); border-color: palette(dark); }"
          "QPushButton:pressed { border-color: palette(shadow); }"
          "QPushButton:disabled { background-color: palette(mid); border-color: palette(mid);"
          " color: palette(window); }");
      break;
    case Importance::Medium:
      b->setFlat(false);
      // An empty stylesheet removes the fill a former High level set.
      b->setStyleSheet(QString());
      break;
    case Importance::Low:
      b->setFlat(true);
      b->setStyleSheet(QString());
      break;
  }
}

void setImportance(QLabel* l, Importance level) {
  QPalette pal = l->palette();
  const QPalette app = palette();
  // Only WindowText changes, on a copy of the label's own palette, so its other roles are kept.
  // Low takes the placeholder colour; the other levels take the normal text colour.
  pal.setColor(QPalette::WindowText, level == Importance::Low ? app.color(QPalette::PlaceholderText)
                                                              : app.color(QPalette::WindowText));
  l->setPalette(pal);
}

void setIcon(QPushButton* b, Icon which) {
  // A button never given a level is treated as Medium.
  const auto level = static_cast<Importance>(b->property(kImportanceProperty).isValid()
                                                 ? b->property(kImportanceProperty).toInt()
                                                 : static_cast<int>(Importance::Medium));
  // A High button draws its text in HighlightedText over the highlight fill, so its icon uses the
  // same colour.
  const QColor tint = level == Importance::High ? palette().color(QPalette::HighlightedText)
                                                : palette().color(QPalette::ButtonText);
  b->setIcon(icon(which, tint));
}

QPushButton* newButton(const QString& text, Icon which, Importance level,
                       const QString& accessibleName) {
  auto* b = new QPushButton(text);
  // This comes before setIcon, which reads the level that setImportance stores.
  setImportance(b, level);
  setIcon(b, which);
  if (text.isEmpty()) {
    b->setAccessibleName(accessibleName);
    // If accessibleName is empty as well, the button gets no name and no tooltip.
    b->setToolTip(accessibleName);
  } else {
    b->setAccessibleName(text);
  }
  // The button takes focus from both Tab and a click.
  b->setFocusPolicy(Qt::StrongFocus);
  return b;
}

}  // namespace ui
