// The floor for the start-up benchmark: a bare Qt Widgets window of the loading window's size,
// started the same way.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    w.setFixedSize(300, 400);
    w.setWindowTitle("floor");
    w.show();
    return app.exec();
}
