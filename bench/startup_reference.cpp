// The reference for start-up: a bare Qt window holding a web view on the
// given page, the least a program showing that page can do. Same outer size
// as the program's main window, no frame of the desktop's.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // as every WebEngine widget program must
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    QWebEngineView view;
    view.setWindowTitle("Start-up reference");
    view.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    view.resize(718, 471);
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    return app.exec();
}
