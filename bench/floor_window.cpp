// The floor for the start-up benchmark: the same visible work as the loading window and no
// more. A frameless 300 x 400 window with one label in the launcher's pixel font, registered in
// place from the same uncompressed resource.
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QResource>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QResource font(QStringLiteral(":/font/font.otf"));
    QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
        reinterpret_cast<const char*>(font.data()), static_cast<qsizetype>(font.size())));
    QWidget w;
    w.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    w.setFixedSize(300, 400);
    w.setWindowTitle(QStringLiteral("floor"));
    QLabel label(QStringLiteral("加載中"), &w);
    QFont pixel(QStringLiteral("Fusion Pixel 12px Monospaced zh_hant"));
    pixel.setPixelSize(20);
    pixel.setBold(true);
    label.setFont(pixel);
    label.setAlignment(Qt::AlignCenter);
    label.setGeometry(0, 320, 300, 24);
    w.show();
    return app.exec();
}
