// The smallest Qt Widgets program with a window: one label. The start-up
// benchmark's baseline.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Tarvolin"));
    label.setWindowTitle(QStringLiteral("BareLabel"));
    label.show();
    return app.exec();
}
