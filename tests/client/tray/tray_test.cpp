#include "tray/tray.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace tamvex {
namespace {

using namespace std::chrono_literals;

struct App {
    int argc = 1;
    char name[8] = "tray";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

QIcon program_icon() {
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(QColor(10, 20, 200));
    return QIcon(QPixmap::fromImage(img));
}

// Runs the event loop as the program does; 7 means it was still running after the safety limit.
int run_loop(QApplication& app) {
    QTimer::singleShot(3000, &app, [&] { app.exit(7); });
    return app.exec();
}

// The process-wide flags only ever go one way, so each scenario keeps to its own order.
TEST(TrayWithoutHost, ClosingTheWindowEndsTheProgram) {
    App a;
    QWidget window;
    window.setWindowIcon(program_icon());
    install_tray_icon(&window);  // offscreen has no tray host
    EXPECT_FALSE(tray_icon_present());
    window.show();
    QTimer::singleShot(0, &window, [&] { EXPECT_TRUE(window.close()); });
    EXPECT_EQ(run_loop(a.app), 0);
    EXPECT_FALSE(window.isVisible());
}

TEST(TrayWithIcon, CloseHidesAndQuitEnds) {
    App a;
    auto* window = new QWidget;
    install_tray_icon(window, TrayOptions{program_icon(), true});
    ASSERT_TRUE(tray_icon_present());
    window->show();

    bool still_running = false;
    QTimer::singleShot(0, window, [&] {
        EXPECT_FALSE(window->close());
        EXPECT_FALSE(window->isVisible()) << "hidden, still running in the notification area";
    });
    QTimer::singleShot(100, window, [&] {
        still_running = true;
        tray_restore_window();  // "Открыть" and a left click
        EXPECT_TRUE(window->isVisible());

        // Repeated reports of one state leave the shell alone; each change updates it once.
        const auto t0 = std::chrono::steady_clock::now();
        const auto before = tray_shell_updates();
        set_tray_state(true, false, false, t0);
        set_tray_state(true, false, false, t0 + 100ms);
        EXPECT_EQ(tray_state(), 1);
        EXPECT_EQ(tray_shell_updates(), before + 1);
        set_tray_state(true, false, true, t0 + 200ms);
        EXPECT_EQ(tray_state(), 2);
        set_tray_state(true, false, false, t0 + 599ms);
        EXPECT_EQ(tray_state(), 2) << "speaking lasts 400 ms after the last report";
        set_tray_state(true, false, false, t0 + 600ms);
        EXPECT_EQ(tray_state(), 1);
        set_tray_state(true, true, true, t0 + 700ms);
        EXPECT_EQ(tray_state(), 3) << "muted wins over speaking";
        set_tray_state(false, false, true, t0 + 800ms);
        EXPECT_EQ(tray_state(), 0) << "outside voice a pulse shows nothing";
        set_tray_state(true, false, true, t0 + 900ms);
        set_tray_state(false, false, false, t0 + 1000ms);
        set_tray_state(true, false, false, t0 + 1100ms);
        EXPECT_EQ(tray_state(), 1) << "the last call's pulse does not light the next one";
        EXPECT_EQ(tray_shell_updates(), before + 8);

        window->hide();
        tray_quit();  // "Выход" closes the window even while it is hidden
        EXPECT_TRUE(quit_requested());
    });
    EXPECT_EQ(run_loop(a.app), 0);
    EXPECT_TRUE(still_running);
    delete window;
    EXPECT_FALSE(tray_icon_present()) << "the icon goes with its window";
}

TEST(TrayTexts, TooltipsAndBadgeColours) {
    EXPECT_EQ(tray_tooltip(0).toStdString(), "Tamvex Vendrimoor Native");
    EXPECT_EQ(tray_tooltip(1).toStdString(), "Tamvex Vendrimoor Native — в голосовом канале");
    EXPECT_EQ(tray_tooltip(2).toStdString(), "Tamvex Vendrimoor Native — говоришь");
    EXPECT_EQ(tray_tooltip(3).toStdString(), "Tamvex Vendrimoor Native — микрофон или звук выключен");
    EXPECT_EQ(tray_badge_colour(2), QColor(35, 165, 90));
    EXPECT_EQ(tray_badge_size(12), 16);
    EXPECT_EQ(tray_badge_size(24), 24);
    EXPECT_EQ(tray_badge_size(96), 64);
}

TEST(TrayBadge, DotHaloAndUntouchedCorner) {
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(QColor(0, 0, 255, 255));
    QImage out = make_badge_image(icon, QColor(242, 63, 67));
    // r = 4, centre 11: the dot's middle is the badge colour, fully opaque.
    EXPECT_EQ(out.pixelColor(11, 11), QColor(242, 63, 67, 255));
    // Far corner: the icon as it was.
    EXPECT_EQ(out.pixelColor(0, 0), QColor(0, 0, 255, 255));
    // Just outside the dot, inside the halo: the icon is cut away.
    EXPECT_EQ(out.pixelColor(11, 6).alpha(), 0) << "halo at distance 4.5";

    // A colour bitmap without any alpha takes it from the mask first.
    QImage bare(16, 16, QImage::Format_ARGB32);
    bare.fill(qRgba(0, 255, 0, 0));
    QImage mask(16, 16, QImage::Format_RGB32);
    mask.fill(Qt::white);
    QPainter(&mask).fillRect(0, 0, 8, 16, Qt::black);
    QImage masked = make_badge_image(bare, QColor(148, 155, 164), &mask);
    EXPECT_EQ(masked.pixelColor(1, 1), QColor(0, 255, 0, 255));
    EXPECT_EQ(masked.pixelColor(9, 1).alpha(), 0);
}

}  // namespace
}  // namespace tamvex
