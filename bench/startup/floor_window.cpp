// The floor of a start: a bare Qt Widgets window with one label, as small as a program on this
// Qt can be. It writes the start-up bench's marks as the client does: main entered, the
// application and the window made, the first frame painted. The bench starts it in turns with the
// client and sets the client's figures against its first picture.
#include <QApplication>
#include <QEvent>
#include <QLabel>

#include "util/startup_mark_line.h"

namespace {

void mark(const char* name) {
    tamvex::write_startup_mark_line(name);
}

// Marks the end of the first paint.
class FirstPaint : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Paint || inside_) return false;
        inside_ = true;
        QCoreApplication::sendEvent(o, e);
        inside_ = false;
        mark("painted");
        o->removeEventFilter(this);
        return true;
    }

  private:
    bool inside_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    mark("main");
    QApplication app(argc, argv);
    mark("app");
    QLabel label(QStringLiteral("Tamvex Vendrimoor Native"));
    label.setAlignment(Qt::AlignCenter);
    label.resize(1280, 800);
    label.installEventFilter(new FirstPaint(&label));
    label.show();
    mark("window");
    return app.exec();
}
