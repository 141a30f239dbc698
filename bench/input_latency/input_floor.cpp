// The floor of input to the first changed frame: a bare Qt Widgets window whose one line of text
// moves a line on each wheel notch, through Qt's own repaint (an update, its posted request, the
// paint and the put to the X server). The input bench times its notches as it times the client's.
#include <QApplication>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>

namespace {

class Lines : public QWidget {
  protected:
    void wheelEvent(QWheelEvent* e) override {
        top_ += e->angleDelta().y() > 0 ? -1 : 1;
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        for (int i = 0; i < 40; ++i)
            p.drawText(20, 24 * (i + 1), QStringLiteral("строка %1").arg(top_ + i));
    }

  private:
    int top_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Lines w;
    w.resize(1280, 800);
    w.show();
    return app.exec();
}
