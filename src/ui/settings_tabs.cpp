// The four tabs of the settings window and their controls.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextOption>
#include <QVBoxLayout>

#include "config/config.h"
#include "ui/settings.h"

namespace ui {
namespace {

// Decodes a source literal as UTF-8, so the Chinese labels below come out right whatever the
// locale's 8-bit codec is.
QString qs(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// A new frame on each call, because one widget can sit in only one layout.
QFrame* separator() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// A form row: the label at its natural width, the control taking the rest.
// The label is also the control's accessible name, so assistive tools (and
// the tests that drive the window through them) find the control by it.
QWidget* entryRow(const QString& label, QWidget* control) {
  auto* row = new QWidget;
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(0, 0, 0, 0);
  auto* lbl = new QLabel(label);
  // With a mnemonic in the label, its shortcut moves focus to the control.
  lbl->setBuddy(control);
  lay->addWidget(lbl, 0);
  // Stretch 1 against the label's 0: all spare width of the row goes to the control.
  lay->addWidget(control, 1);
  control->setAccessibleName(label);
  return row;
}

// An empty placeholder sets none, so the field shows nothing when empty.
QLineEdit* lineEdit(const QString& placeholder = {}) {
  auto* e = new QLineEdit;
  if (!placeholder.isEmpty()) e->setPlaceholderText(placeholder);
  return e;
}

// A vertically scrolling column of rows.
QScrollArea* scrollColumn(const std::vector<QWidget*>& rows) {
  auto* inner = new QWidget;
  auto* col = new QVBoxLayout(inner);
  for (auto* r : rows) col->addWidget(r);
  // The trailing stretch keeps the rows packed at the top when they are shorter than the viewport.
  col->addStretch(1);
  auto* area = new QScrollArea;
  area->setWidget(inner);
  // The inner widget follows the viewport's width, and with the horizontal bar off, rows narrow
  // with the window instead of scrolling sideways.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return area;
}

// An eye drawn in the text colour, for the control that reveals the key.
QIcon eyeIcon(const QPalette& pal) {
  // A 32x32 pixmap: an outlined 26x14 ellipse and a filled pupil of radius 4.5, both centred on
  // (16, 16) (3 + 13 = 16, 9 + 7 = 16). The colour is read once, so the drawn icon keeps it.
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(pal.color(QPalette::Text), 2.5));
  p.drawEllipse(QRectF(3, 9, 26, 14));
  p.setBrush(pal.color(QPalette::Text));
  p.drawEllipse(QPointF(16, 16), 4.5, 4.5);
  return QIcon(pm);
}

// A password entry whose characters are masked until the user asks to see
// them through the eye at its end.
QLineEdit* passwordEdit() {
  auto* e = new QLineEdit;
  e->setEchoMode(QLineEdit::Password);
  auto* reveal = e->addAction(eyeIcon(e->palette()), QLineEdit::TrailingPosition);
  reveal->setCheckable(true);
  reveal->setText(qs("显示"));
  // Checked shows the characters in plain text, unchecked masks them again. The edit is the
  // connection's context, so the connection ends with the edit.
  QObject::connect(reveal, &QAction::toggled, e,
                   [e](bool on) { e->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
  return e;
}

// The content of a tab: a centre taking the space and a bottom strip.
QWidget* bordered(QWidget* top, QWidget* centre, QWidget* bottom) {
  // A null part is skipped. The centre takes stretch 1, so it gets all extra height; the top and
  // bottom keep their natural height.
  auto* page = new QWidget;
  auto* lay = new QVBoxLayout(page);
  if (top) lay->addWidget(top, 0);
  if (centre) lay->addWidget(centre, 1);
  if (bottom) lay->addWidget(bottom, 0);
  return page;
}

// No margins, so a column nested in another layout adds no padding of its own. stretchAtEnd keeps
// the items packed at the top.
QWidget* column(const std::vector<QWidget*>& items, bool stretchAtEnd = false) {
  auto* w = new QWidget;
  auto* lay = new QVBoxLayout(w);
  lay->setContentsMargins(0, 0, 0, 0);
  for (auto* it : items) lay->addWidget(it);
  if (stretchAtEnd) lay->addStretch(1);
  return w;
}

// A widget at its natural width, on the left of its row.
QWidget* natural(QWidget* w) {
  auto* row = new QWidget;
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(w, 0);
  lay->addStretch(1);
  return row;
}

}  // namespace

QWidget* settingsWindow::buildProfileTab() {
  profileSel = new QComboBox;
  profileSel->setPlaceholderText(qs("请选择接入点"));
  pName = lineEdit();
  // The base URL field shows the built-in "qwen" profile's URL as its placeholder. With no such
  // profile the string stays empty and no placeholder is set.
  std::string qwenBase;
  for (const auto& p : config::DefaultProfiles()) {
    if (p.Name == "qwen") qwenBase = p.BaseURL;
  }
  pBase = lineEdit(QString::fromStdString(qwenBase));
  pModel = lineEdit(qs("qwen3-vl-plus"));
  pKey = passwordEdit();
  pMax = lineEdit();
  pTemp = lineEdit();

  // Every handler below names `win` as its context, so its lambda is disconnected when the window
  // is destroyed.
  QObject::connect(profileSel, &QComboBox::currentIndexChanged, win, [this] { applyProfile(); });

  auto* rows = scrollColumn({
      entryRow(qs("接入点"), profileSel),
      entryRow(qs("名称"), pName),
      entryRow(qs("BaseURL"), pBase),
      entryRow(qs("模型"), pModel),
      entryRow(qs("API Key"), pKey),
      entryRow(qs("max_tokens"), pMax),
      entryRow(qs("temperature"), pTemp),
  });

  auto* add = new QPushButton(qs("新增接入点"));
  auto* test = new QPushButton(qs("测试连接"));
  auto* save = new QPushButton(qs("保存并应用"));
  QObject::connect(add, &QPushButton::clicked, win, [this] { addProfile(); });
  QObject::connect(test, &QPushButton::clicked, win, [this] { testConnection(); });
  // Each tab's save button goes through the same saveAndApply and differs only by the status
  // message it passes.
  QObject::connect(save, &QPushButton::clicked, win,
                   [this] { saveAndApply(qs("配置已写入并立即生效")); });
  auto* buttons = new QWidget;
  auto* bl = new QHBoxLayout(buttons);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->addWidget(add);
  bl->addWidget(test);
  bl->addWidget(save);
  // The stretch after the buttons keeps them on the left at their natural width.
  bl->addStretch(1);

  // No top part; the bottom strip is a separator above the buttons.
  return bordered(nullptr, rows, column({separator(), buttons}));
}

QWidget* settingsWindow::buildTemplateTab() {
  tmplSel = new QComboBox;
  tmplSel->setPlaceholderText(qs("请选择模板"));
  QObject::connect(tmplSel, &QComboBox::currentIndexChanged, win, [this] { applyTemplate(); });

  tmplSystem = new QPlainTextEdit;
  tmplSystem->setAccessibleName(qs("系统提示词"));
  tmplSystem->setWordWrapMode(QTextOption::WordWrap);
  // Lines wrap at word boundaries at the widget's width, so a long prompt never scrolls sideways.
  tmplSystem->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  {
    const QFontMetrics fm(tmplSystem->font());
    const int frame = 2 * tmplSystem->frameWidth();
    const auto margin = static_cast<int>(2 * tmplSystem->document()->documentMargin());
    // About 14 lines of text plus the frame and the document margin on both sides. With a line
    // spacing of 17, a frame of 1 and a margin of 4: 238 + 2 + 8 = 248 pixels.
    tmplSystem->setMinimumHeight(14 * fm.lineSpacing() + frame + margin);
  }

  auto* save = new QPushButton(qs("保存提示词"));
  QObject::connect(save, &QPushButton::clicked, win, [this] { savePrompt(); });

  // Unlike the other tabs, the selector sits above the stretching editor, with a separator under
  // it.
  return bordered(column({entryRow(qs("模板"), tmplSel), separator()}), tmplSystem,
                  column({separator(), save}));
}

QWidget* settingsWindow::buildCaptureTab() {
  // Plain text fields with no validator or input mask set here.
  fps = lineEdit();
  maxEdge = lineEdit();
  quality = lineEdit();
  diff = lineEdit();
  cooldown = lineEdit();
  stable = lineEdit();
  turns = lineEdit();
  auto* note =
      new QLabel(qs("说明：变化阈值越小越灵敏（默认 5）；冷却时间决定两次自动提问的最小间隔。"));
  // Wrapping lets the long hint break inside the scroll column, whose horizontal bar is off,
  // instead of widening it.
  note->setWordWrap(true);

  auto* rows = scrollColumn({
      entryRow(qs("监听帧率 (fps)"), fps),
      entryRow(qs("图片长边上限"), maxEdge),
      entryRow(qs("JPEG 质量"), quality),
      entryRow(qs("变化阈值"), diff),
      entryRow(qs("冷却时间 (ms)"), cooldown),
      entryRow(qs("稳定帧数"), stable),
      entryRow(qs("历史轮数"), turns),
      note,
  });

  auto* save = new QPushButton(qs("保存并应用"));
  QObject::connect(save, &QPushButton::clicked, win,
                   [this] { saveAndApply(qs("抓屏与触发参数已更新")); });
  return bordered(nullptr, rows, column({separator(), save}));
}

QWidget* settingsWindow::buildMiscTab() {
  hkSelect = lineEdit();
  hkToggle = lineEdit();
  alwaysTop = new QCheckBox(qs("显示置顶答案浮窗"));
  auto* open = new QPushButton(qs("打开配置目录"));
  QObject::connect(open, &QPushButton::clicked, win, [this] { openConfigDir(); });

  // A plain column rather than a scroll area; the final argument keeps the items at the top.
  auto* centre = column(
      {
          entryRow(qs("框选热键"), hkSelect),
          entryRow(qs("监听开关热键"), hkToggle),
          alwaysTop,
          natural(open),
          new QLabel(qs("热键语法示例：Ctrl+Alt+Q、Ctrl+Shift+F2")),
      },
      true);

  auto* save = new QPushButton(qs("保存并应用"));
  QObject::connect(save, &QPushButton::clicked, win,
                   [this] { saveAndApply(qs("热键修改需要重启程序生效")); });
  return bordered(nullptr, centre, column({separator(), save}));
}

}  // namespace ui
