// The floor for start-up and memory: the smallest Qt Widgets program with a
// window of the main window's size and a few controls.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.setWindowTitle(QStringLiteral("Floor"));
  auto* lay = new QVBoxLayout(&w);
  lay->addWidget(new QLabel(QStringLiteral("就绪")));
  lay->addWidget(new QPushButton(QStringLiteral("发送")));
  w.resize(520, 780);
  w.show();
  return QApplication::exec();
}
