#include "ServiceFixture.h"
#include "tray/TrayFixture.h"

#include "app/TallivoMenuApp.h"
#include "app/tray/TrayItem.h"
#include "ui/menubar/MenuBarController.h"
#include "ui/menubar/MenuBarView.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Qt::Literals::StringLiterals;

namespace {

// An X server of the test's own, one 1280×800 screen, started before Qt
// connects to a display.
class Xvfb
{
public:
    Xvfb()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        const std::string readyFd = std::to_string(ready[1]);
        const char *const argv[] = {"Xvfb",    "-displayfd", readyFd.c_str(), "-nolisten", "tcp",
                                    "-screen", "0",          "1280x800x24",   nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const bool spawned =
            posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char *const *>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (!spawned) {
            m_pid = -1;
            close(ready[0]);
            return;
        }
        // It writes the display's number once it takes connections.
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        char c = 0;
        while (poll(&wait, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (!number.empty())
            m_display = ':' + number;
    }

    ~Xvfb()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // Empty when it did not start.
    [[nodiscard]] const std::string &display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Where the X server has a window, in its own pixels.
std::optional<QPoint> serverPosition(WId window)
{
    QProcess xdotool;
    xdotool.start(u"xdotool"_s, {u"getwindowgeometry"_s, QString::number(window)});
    if (!xdotool.waitForFinished(5000) || xdotool.exitCode() != 0)
        return std::nullopt;
    const QRegularExpressionMatch position = QRegularExpression(u"Position: (-?\\d+),(-?\\d+)"_s)
                                                 .match(QString::fromUtf8(xdotool.readAllStandardOutput()));
    if (!position.hasMatch())
        return std::nullopt;
    return QPoint(position.captured(1).toInt(), position.captured(2).toInt());
}

} // namespace

// The program on an X11 screen that Qt scales by 2, as QT_SCALE_FACTOR=2 or
// an Xft.dpi of 192 make it: hosts give the clicked point in the X server's
// pixels.
class ScaledScreenTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void shouldOpenThePanelUnderTheClickedPoint();
};

void ScaledScreenTest::initTestCase()
{
    QVERIFY2(TrayHost::connect(), "run the tests inside dbus-run-session");
    QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
    const QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->geometry(), QRect(0, 0, 640, 400));
    QCOMPARE(screen->devicePixelRatio(), 2.0);
}

void ScaledScreenTest::cleanupTestCase()
{
    TrayHost::disconnect();
}

void ScaledScreenTest::shouldOpenThePanelUnderTheClickedPoint()
{
    TestStatusNotifierWatcher watcher(TrayHost::connection(), true);
    QVERIFY(watcher.start());
    ServiceFixture f;
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(),
                           QDBusConnection::sessionBus());
    QTRY_VERIFY(program.trayItem().usesStatusNotifierItem());
    QSignalSpy loaded(&program.controller(), &MenuBarController::cycleEnded);

    // A click in the middle of a top bar, 10 px below the screen's edge.
    QDBusMessage click =
        QDBusMessage::createMethodCall(program.trayItem().serviceName(), u"/StatusNotifierItem"_s,
                                       u"org.kde.StatusNotifierItem"_s, u"Activate"_s);
    click << 640 << 10;
    const std::optional<QDBusMessage> reply = TrayHost::call(click);
    QVERIFY(reply);
    QCOMPARE(reply->type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY(program.panel().isVisible());

    // Centred under the point, below a bar of the least thickness (32 + 4 in
    // Qt's pixels): where Qt has it, and where the X server has it.
    QTRY_COMPARE(program.panel().pos(), QPoint(320 - MenuBarView::panelWidth / 2, 36));
    QTRY_COMPARE(serverPosition(program.panel().winId()),
                 std::optional(QPoint(640 - MenuBarView::panelWidth, 72)));
    // Closed once its load (a look in the keyring) is over, and left a few
    // turns of the event loop for its refresh loop to hear that and end:
    // either would otherwise still wait when the program ends.
    QTRY_VERIFY(!loaded.isEmpty());
    program.panel().hide();
    QTest::qWait(50);
}

int main(int argc, char **argv)
{
    const Xvfb xvfb;
    if (xvfb.display().empty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_SCALE_FACTOR", "2", 1);
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    unsetenv("WAYLAND_DISPLAY");
    QApplication app(argc, argv);
    ScaledScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ScaledScreenTest.moc"
