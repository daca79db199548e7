#include "app/tray/TrayItem.h"
#include "TrayFixture.h"
#include "app/TimerTick.h"
#include "app/tray/MenuBarLabel.h"
#include "app/tray/StatusIcons.h"
#include "app/tray/TrayMenu.h"
#include "model/AppState.h"
#include "model/Instant.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto itemPath = u"/StatusNotifierItem"_s;
const auto itemInterface = u"org.kde.StatusNotifierItem"_s;
const auto propertiesInterface = u"org.freedesktop.DBus.Properties"_s;

TimeEntry runningEntry(const QString &start)
{
    TimeEntry entry;
    entry.id = u"e1"_s;
    entry.timeInterval.start = start;
    return entry;
}

std::optional<QVariantMap> getAll(const QString &service)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, itemPath, propertiesInterface, u"GetAll"_s);
    call << itemInterface;
    const std::optional<QDBusMessage> reply = TrayHost::call(call);
    if (!reply || reply->type() != QDBusMessage::ReplyMessage || reply->arguments().size() != 1)
        return std::nullopt;
    return qdbus_cast<QVariantMap>(reply->arguments().at(0));
}

struct WirePixmap
{
    qint32 width = 0;
    qint32 height = 0;
    QByteArray bytes;
};

std::optional<QList<WirePixmap>> decodePixmaps(const QVariant &value)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != u"a(iiay)"_s)
        return std::nullopt;
    QList<WirePixmap> pixmaps;
    argument.beginArray();
    while (!argument.atEnd()) {
        WirePixmap pixmap;
        argument.beginStructure();
        argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
        argument.endStructure();
        pixmaps.append(pixmap);
    }
    argument.endArray();
    return pixmaps;
}

// The pixels of `image` as the protocol lays them out: per pixel A, R, G, B,
// not premultiplied.
QByteArray expectedBytes(const QImage &image)
{
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor color = image.pixelColor(x, y);
            bytes.append(char(color.alpha()));
            bytes.append(char(color.red()));
            bytes.append(char(color.green()));
            bytes.append(char(color.blue()));
        }
    }
    return bytes;
}

// Listens to the item's signals on the host connection, the way a host of one
// of three kinds does.
class ItemSignalRecorder : public QObject
{
    Q_OBJECT

public:
    enum class Reads
    {
        // Takes the label from XAyatanaNewLabel and reads nothing back
        // (GNOME's AppIndicator extension).
        Nothing,
        // Reads ToolTip back after each NewToolTip and IconName after each
        // NewIcon (a host that draws no label).
        ToolTipAndIcon,
        // Ignores XAyatanaNewLabel's arguments and re-reads the whole item
        // after NewToolTip and NewIcon (the sntray plugins of vala-panel and Xfce).
        Everything,
    };
    Q_ENUM(Reads)

    explicit ItemSignalRecorder(const QString &service, Reads reads = Reads::ToolTipAndIcon)
        : m_service(service)
        , m_reads(reads)
    {
        for (const auto &name :
             {u"NewIcon"_s, u"NewToolTip"_s, u"NewTitle"_s, u"NewStatus"_s, u"XAyatanaNewLabel"_s})
            connected &=
                TrayHost::connection().connect(service, itemPath, itemInterface, name, this, SLOT(record(QDBusMessage)));
    }

    bool connected = true;
    QStringList signalNames;  // in the order they came
    QStringList labels;       // XAyatanaNewLabel's label
    QStringList guides;       // XAyatanaNewLabel's guide
    QStringList toolTipTexts; // the ToolTip's text, as read back
    QStringList iconNames;    // IconName, as read back
    QStringList readLabels;   // XAyatanaLabel, as read back (Everything)

public Q_SLOTS:
    void record(const QDBusMessage &message)
    {
        signalNames.append(message.member());
        if (message.member() == u"XAyatanaNewLabel"_s && message.arguments().size() == 2) {
            labels.append(message.arguments().at(0).toString());
            guides.append(message.arguments().at(1).toString());
        }
        const bool reread = message.member() == u"NewToolTip"_s || message.member() == u"NewIcon"_s;
        if (m_reads == Reads::Everything && reread) {
            readAll();
        } else if (m_reads == Reads::ToolTipAndIcon && message.member() == u"NewToolTip"_s) {
            readProperty(u"ToolTip"_s, [this](const QVariant &value) {
                const std::optional<TrayHost::ToolTip> toolTip = TrayHost::decodeToolTip(value);
                toolTipTexts.append(toolTip ? toolTip->text : u"<unreadable>"_s);
            });
        } else if (m_reads == Reads::ToolTipAndIcon && message.member() == u"NewIcon"_s) {
            readProperty(u"IconName"_s, [this](const QVariant &value) {
                iconNames.append(value.userType() == QMetaType::QString ? value.toString()
                                                                        : u"<unreadable>"_s);
            });
        }
    }

private:
    void readProperty(const QString &name, std::function<void(const QVariant &)> take)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(m_service, itemPath, propertiesInterface, u"Get"_s);
        call << itemInterface << name;
        auto *watcher = new QDBusPendingCallWatcher(TrayHost::connection().asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [take = std::move(take)](QDBusPendingCallWatcher *finished) {
                    finished->deleteLater();
                    const QDBusPendingReply<QDBusVariant> reply = *finished;
                    take(reply.isError() ? QVariant() : reply.value().variant());
                });
    }

    void readAll()
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(m_service, itemPath, propertiesInterface, u"GetAll"_s);
        call << itemInterface;
        auto *watcher = new QDBusPendingCallWatcher(TrayHost::connection().asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            const QDBusPendingReply<QVariantMap> reply = *finished;
            if (reply.isError()) {
                readLabels.append(u"<unreadable>"_s);
                return;
            }
            const QVariantMap properties = reply.value();
            readLabels.append(properties.value(u"XAyatanaLabel"_s).toString());
            const std::optional<TrayHost::ToolTip> toolTip = TrayHost::decodeToolTip(properties.value(u"ToolTip"_s));
            toolTipTexts.append(toolTip ? toolTip->text : u"<unreadable>"_s);
            iconNames.append(properties.value(u"IconName"_s).toString());
        });
    }

    QString m_service;
    Reads m_reads;
};

// Returns once every signal the item sent so far has reached the host's
// connection and been handled. The bus delivers one sender's messages in the
// order sent, so they all come before the item's answer to a ping.
bool awaitSignalsSent(const QString &service)
{
    QDBusPendingCall ping = TrayHost::connection().asyncCall(
        QDBusMessage::createMethodCall(service, u"/"_s, u"org.freedesktop.DBus.Peer"_s, u"Ping"_s));
    if (!QTest::qWaitFor([&] { return ping.isFinished(); }, 5000) || ping.isError())
        return false;
    QCoreApplication::processEvents();
    return true;
}

// `list` without repeats of the same value in a row.
QStringList withoutRepeats(const QStringList &list)
{
    QStringList result;
    for (const QString &value : list) {
        if (result.isEmpty() || result.last() != value)
            result.append(value);
    }
    return result;
}

} // namespace

class TrayItemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void shouldRegisterWithTheWatcherAndPublishItsProperties();
    void shouldPublishTheStateInLabelAndToolTip_data();
    void shouldPublishTheStateInLabelAndToolTip();
    void shouldShipIconsHostsCanRecolour();
    void shouldKeepRunningAndIdleApart_data();
    void shouldKeepRunningAndIdleApart();
    void shouldTakeTheFirstFolderHoldingEveryIcon_data();
    void shouldTakeTheFirstFolderHoldingEveryIcon();
    void shouldFollowTheRunningTimeWithOneSignalPerTick_data();
    void shouldFollowTheRunningTimeWithOneSignalPerTick();
    void shouldLearnAgainWhenTheHostsChange();
    void shouldSendNothingWhileNothingChanges();
    void shouldTellTheStoresNotesInTheToolTip();
    void shouldAskForThePanelAtTheClickedPoint_data();
    void shouldAskForThePanelAtTheClickedPoint();
    void shouldIgnoreScrolling();
    void shouldFallBackUntilAHostAppears_data();
    void shouldFallBackUntilAHostAppears();
    void shouldRegisterAgainWhenTheWatcherReturns();
    void shouldRegisterAgainWhenAHostDropsIt();
    void shouldShowWithoutWaitingForTheWatchersAnswer();
};

void TrayItemTest::initTestCase()
{
    QVERIFY2(TrayHost::connect(), "run the tests inside dbus-run-session");
}

void TrayItemTest::cleanupTestCase()
{
    TrayHost::disconnect();
}

void TrayItemTest::shouldRegisterWithTheWatcherAndPublishItsProperties()
{
    TestStatusNotifierWatcher watcher(TrayHost::connection(), true);
    QVERIFY(watcher.start());
    Tray tray(TimerState::idle());
    const QString service = tray.item->serviceName();
    QCOMPARE(service, u"org.kde.StatusNotifierItem-%1-"_s.arg(QCoreApplication::applicationPid()) +
                          service.section(u'-', -1));

    QTRY_VERIFY(tray.item->usesStatusNotifierItem());
    // By its object path, from its connection.
    QCOMPARE(watcher.registeredItems(), QStringList{TrayHost::registeredId()});

    const std::optional<QVariantMap> properties = getAll(service);
    QVERIFY(properties);
    QCOMPARE(properties->value(u"Category"_s), QVariant(u"ApplicationStatus"_s));
    QCOMPARE(properties->value(u"Id"_s), QVariant(u"TallivoMenu"_s));
    QCOMPARE(properties->value(u"Title"_s), QVariant(u"TallivoMenu"_s));
    QCOMPARE(properties->value(u"Status"_s), QVariant(u"Active"_s));
    // The symbol by name, from a folder that holds it, for hosts that paint
    // symbolic icons in the panel's colour.
    QCOMPARE(properties->value(u"IconName"_s), QVariant(u"tallivo-menu-idle-symbolic"_s));
    const QString themePath = properties->value(u"IconThemePath"_s).toString();
    QVERIFY(!themePath.isEmpty());
    QVERIFY(QDir::isAbsolutePath(themePath));
    for (const QString &name : StatusIcons::iconNames())
        QVERIFY2(QSvgRenderer(StatusIcons::iconFile(themePath, name)).isValid(), qPrintable(name));
    QCOMPARE(properties->value(u"ItemIsMenu"_s), QVariant(false));
    QCOMPARE(properties->value(u"XAyatanaLabel"_s), QVariant(QString()));
    QCOMPARE(properties->value(u"XAyatanaLabelGuide"_s), QVariant(u"00:00:00"_s));
    // Menu names a path where a menu answers: a path that answers nothing makes
    // some hosts poll it thousands of times a second.
    QCOMPARE(properties->value(u"Menu"_s).value<QDBusObjectPath>(), QDBusObjectPath(u"/MenuBar"_s));
    QDBusMessage version =
        QDBusMessage::createMethodCall(service, u"/MenuBar"_s, propertiesInterface, u"Get"_s);
    version << u"com.canonical.dbusmenu"_s << u"Version"_s;
    const std::optional<QDBusMessage> versionReply = TrayHost::call(version);
    QVERIFY(versionReply);
    QCOMPARE(versionReply->type(), QDBusMessage::ReplyMessage);
    QCOMPARE(qdbus_cast<QDBusVariant>(versionReply->arguments().at(0)).variant(), QVariant(3u));

    const std::optional<TrayHost::ToolTip> toolTip = TrayHost::decodeToolTip(properties->value(u"ToolTip"_s));
    QVERIFY(toolTip);
    QCOMPARE(toolTip->iconName, QString());
    QCOMPARE(toolTip->pixmapCount, 0);
    QCOMPARE(toolTip->title, u"TallivoMenu"_s);
    QCOMPARE(toolTip->text, u"No timer running"_s);

    const std::optional<QList<WirePixmap>> pixmaps = decodePixmaps(properties->value(u"IconPixmap"_s));
    QVERIFY(pixmaps);
    QCOMPARE(pixmaps->size(), 2);
    for (const WirePixmap &pixmap : *pixmaps) {
        QCOMPARE(pixmap.height, pixmap.width);
        QVERIFY(pixmap.width == 22 || pixmap.width == 44);
        QCOMPARE(pixmap.bytes.size(), qsizetype(pixmap.width) * pixmap.height * 4);
        const QImage image = StatusIcons::image(u"clock"_s, pixmap.width);
        QCOMPARE(image.size(), QSize(pixmap.width, pixmap.height));
        QCOMPARE(pixmap.bytes, expectedBytes(image));

        // The panel's colour is unknown: the symbol needs strong light pixels
        // (for dark panels) and strong dark ones (for light panels).
        qsizetype light = 0;
        qsizetype dark = 0;
        for (qsizetype i = 0; i < pixmap.bytes.size(); i += 4) {
            const auto alpha = quint8(pixmap.bytes[i]);
            const auto [low, high] = std::minmax(
                {quint8(pixmap.bytes[i + 1]), quint8(pixmap.bytes[i + 2]), quint8(pixmap.bytes[i + 3])});
            light += alpha >= 192 && low >= 224;
            dark += alpha >= 128 && high <= 64;
        }
        QVERIFY2(light > 0 && dark > 0, qPrintable(u"%1 light, %2 dark pixels"_s.arg(light).arg(dark)));
    }
    QVERIFY(pixmaps->at(0).width != pixmaps->at(1).width);
}

void TrayItemTest::shouldPublishTheStateInLabelAndToolTip_data()
{
    QTest::addColumn<TimerState>("timerState");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("toolTipText");
    QTest::addColumn<QString>("iconName");

    // A start an hour ahead keeps a running label at 0:00 whatever ticks meanwhile.
    const QString later = Instant::format(QDateTime::currentDateTimeUtc().addSecs(3600));
    QTest::newRow("running") << TimerState::running(runningEntry(later)) << u"0:00"_s << u"0m"_s
                             << u"tallivo-menu-running-symbolic"_s;
    QTest::newRow("idle") << TimerState::idle() << QString() << u"No timer running"_s
                          << u"tallivo-menu-idle-symbolic"_s;
    QTest::newRow("loading") << TimerState::loading() << QString() << u"Loading…"_s
                             << u"tallivo-menu-loading-symbolic"_s;
    // The tooltip tells what failed.
    QTest::newRow("error") << TimerState::error(u"Invalid API key"_s) << QString() << u"Invalid API key"_s
                           << u"tallivo-menu-error-symbolic"_s;
}

void TrayItemTest::shouldPublishTheStateInLabelAndToolTip()
{
    QFETCH(TimerState, timerState);
    QFETCH(QString, label);
    QFETCH(QString, toolTipText);
    QFETCH(QString, iconName);

    TestStatusNotifierWatcher watcher(TrayHost::connection(), true);
    QVERIFY(watcher.start());
    Tray tray(timerState);
    QTRY_VERIFY(tray.item->usesStatusNotifierItem());

    const std::optional<QVariantMap> properties = getAll(tray.item->serviceName());
    QVERIFY(properties);
    QCOMPARE(properties->value(u"XAyatanaLabel"_s), QVariant(label));
    const std::optional<TrayHost::ToolTip> toolTip = TrayHost::decodeToolTip(properties->value(u"ToolTip"_s));
    QVERIFY(toolTip);
    QCOMPARE(toolTip->text, toolTipText);
    QCOMPARE(toolTip->title, u"TallivoMenu"_s);
    QCOMPARE(properties->value(u"IconName"_s), QVariant(iconName));
    QVERIFY(QFile::exists(StatusIcons::iconFile(properties->value(u"IconThemePath"_s).toString(), iconName)));

    // The images are those of the state's symbol (none while a symbol has no icon).
    const std::optional<QList<WirePixmap>> pixmaps = decodePixmaps(properties->value(u"IconPixmap"_s));
    QVERIFY(pixmaps);
    QList<WirePixmap> expected;
    for (const int size : TrayItem::iconSizes) {
        const QImage image = StatusIcons::image(tray.label->symbolName(), size);
        if (!image.isNull())
            expected.append(WirePixmap{.width = size, .height = size, .bytes = expectedBytes(image)});
    }
    QCOMPARE(pixmaps->size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(pixmaps->at(i).width, expected.at(i).width);
        QCOMPARE(pixmaps->at(i).bytes, expected.at(i).bytes);
    }
}

void TrayItemTest::shouldShipIconsHostsCanRecolour()
{
    // Hosts paint a symbolic icon in the panel's text colour by overriding the
    // fill of its paths (and rects and circles); strokes, gradients, images or
    // a second colour would keep their own look.
    const QString folder = StatusIcons::findThemeFolder(StatusIcons::themeFolderCandidates());
    QVERIFY(!folder.isEmpty());
    for (const QString &name : StatusIcons::iconNames()) {
        QFile file(StatusIcons::iconFile(folder, name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QXmlStreamReader xml(&file);
        int shapes = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QString element = xml.name().toString();
            const QString where = name + u": "_s + element;
            QVERIFY2(QStringList({u"svg"_s, u"style"_s, u"path"_s, u"rect"_s, u"circle"_s}).contains(element),
                     qPrintable(where));
            const QXmlStreamAttributes attributes = xml.attributes();
            QVERIFY2(!attributes.hasAttribute(u"stroke"_s), qPrintable(where));
            QVERIFY2(!attributes.value(u"style"_s).contains(u"stroke"_s), qPrintable(where));
            if (element == u"style"_s) {
                // The colour shown by hosts that do not recolour.
                QVERIFY2(xml.readElementText().contains(u"color:#bebebe"_s), qPrintable(where));
            } else if (element != u"svg"_s) {
                ++shapes;
                QCOMPARE(attributes.value(u"fill"_s), u"currentColor"_s);
                QCOMPARE(attributes.value(u"class"_s), u"ColorScheme-Text"_s);
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(name + u": "_s + xml.errorString()));
        QVERIFY2(shapes > 0, qPrintable(name));
    }
}

void TrayItemTest::shouldKeepRunningAndIdleApart_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QColor>("panel"); // invalid: the symbolic icon, in the panel's colour

    QTest::newRow("symbolic, 16 px") << 16 << QColor();
    QTest::newRow("symbolic, 22 px") << 22 << QColor();
    QTest::newRow("images on a dark panel, 22 px") << 22 << QColor(0x2b, 0x2b, 0x2b);
    QTest::newRow("images on a light panel, 22 px") << 22 << QColor(0xf2, 0xf2, 0xf2);
    QTest::newRow("images on a dark panel, 44 px") << 44 << QColor(0x2b, 0x2b, 0x2b);
    QTest::newRow("images on a light panel, 44 px") << 44 << QColor(0xf2, 0xf2, 0xf2);
}

void TrayItemTest::shouldKeepRunningAndIdleApart()
{
    QFETCH(int, size);
    QFETCH(QColor, panel);

    // How each state looks on the panel, as grey levels (0..255).
    const auto seen = [&](const QString &symbolName) {
        QImage image(size, size, QImage::Format_ARGB32);
        if (!panel.isValid()) {
            // A host paints the symbol's coverage in its text colour; the
            // coverage is all the panel shows of it.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            QSvgRenderer(
                StatusIcons::iconFile(StatusIcons::findThemeFolder(StatusIcons::themeFolderCandidates()),
                                      StatusIcons::iconName(symbolName)))
                .render(&painter);
            painter.end();
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    image.setPixel(x, y, qRgb(qAlpha(image.pixel(x, y)), 0, 0));
            return image;
        }
        image.fill(panel);
        QPainter painter(&image);
        painter.drawImage(0, 0, StatusIcons::image(symbolName, size));
        painter.end();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                image.setPixel(x, y, qRgb(qGray(image.pixel(x, y)), 0, 0));
        return image;
    };
    const QImage running = seen(u"clock.fill"_s);
    const QImage idle = seen(u"clock"_s);

    // The clock's face tells them apart: filled for running, empty for idle.
    // Across the face inside the ring (radius 4.5 of the symbols' 16 units),
    // hands included, the two differ on average by half the range from black
    // to white (white hands on an empty face against a face filled in white,
    // say), not by a few edges.
    const double centre = size / 2.0;
    const double radius = size * 4.5 / 16;
    double difference = 0;
    int pixels = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (std::hypot(x + 0.5 - centre, y + 0.5 - centre) > radius)
                continue;
            difference += std::abs(qRed(running.pixel(x, y)) - qRed(idle.pixel(x, y)));
            ++pixels;
        }
    }
    const double mean = difference / pixels;
    QVERIFY2(mean >= 128, qPrintable(u"the faces differ by %1 grey levels"_s.arg(mean, 0, 'f', 1)));
}

void TrayItemTest::shouldTakeTheFirstFolderHoldingEveryIcon_data()
{
    QTest::addColumn<QStringList>("installed"); // icons in the first folder
    QTest::addColumn<QStringList>("built");     // icons in the second
    QTest::addColumn<int>("expected");          // index of the folder taken, -1: none

    const QStringList all = StatusIcons::iconNames();
    const QStringList allButOne = all.mid(1);
    QTest::newRow("installed") << all << all << 0;
    QTest::newRow("installed without one icon") << allButOne << all << 1;
    QTest::newRow("only the build tree") << QStringList() << all << 1;
    QTest::newRow("neither complete") << allButOne << all.mid(0, 3) << -1;
}

void TrayItemTest::shouldTakeTheFirstFolderHoldingEveryIcon()
{
    QFETCH(QStringList, installed);
    QFETCH(QStringList, built);
    QFETCH(int, expected);

    const QString source = StatusIcons::findThemeFolder(StatusIcons::themeFolderCandidates());
    QVERIFY(!source.isEmpty());
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QStringList folders{root.filePath(u"usr/share/icons"_s), root.filePath(u"build/share/icons"_s)};
    const QList<QStringList> contents{installed, built};
    for (qsizetype i = 0; i < folders.size(); ++i) {
        QVERIFY(QDir().mkpath(QFileInfo(StatusIcons::iconFile(folders.at(i), u"x"_s)).path()));
        for (const QString &name : contents.at(i))
            QVERIFY(
                QFile::copy(StatusIcons::iconFile(source, name), StatusIcons::iconFile(folders.at(i), name)));
    }

    QCOMPARE(StatusIcons::findThemeFolder(folders), expected < 0 ? QString() : folders.at(expected));
}

void TrayItemTest::shouldFollowTheRunningTimeWithOneSignalPerTick_data()
{
    QTest::addColumn<ItemSignalRecorder::Reads>("reads");
    QTest::addColumn<HostSignalChoice::Mode>("settled");

    QTest::newRow("host takes the label from its signal")
        << ItemSignalRecorder::Reads::Nothing << HostSignalChoice::Mode::LabelSignal;
    QTest::newRow("host reads the tooltip back")
        << ItemSignalRecorder::Reads::ToolTipAndIcon << HostSignalChoice::Mode::LabelSignal;
    QTest::newRow("host re-reads the whole item")
        << ItemSignalRecorder::Reads::Everything << HostSignalChoice::Mode::Rereading;
}

void TrayItemTest::shouldFollowTheRunningTimeWithOneSignalPerTick()
{
    QFETCH(ItemSignalRecorder::Reads, reads);
    QFETCH(HostSignalChoice::Mode, settled);

    TestStatusNotifierWatcher watcher(TrayHost::connection(), true);
    QVERIFY(watcher.start());
    Tray tray(TimerState::idle());
    QTRY_VERIFY(tray.item->usesStatusNotifierItem());
    ItemSignalRecorder recorder(tray.item->serviceName(), reads);
    QVERIFY(recorder.connected);

    QStringList shown; // the label's text at each of its changes
    connect(tray.label.get(), &MenuBarLabel::changed, this, [&] { shown.append(tray.label->text()); });

    const QString start = Instant::format(tray.ticker.tick().addSecs(-75));
    tray.state.setTimerState(TimerState::running(runningEntry(start)));

    // The first changes go out as label and tooltip, until the host's answers
    // tell which of the two it heeds.
    QTRY_COMPARE_WITH_TIMEOUT(tray.item->signalMode(), settled, 8000);
    // The probing's last signals may still be on their way.
    QVERIFY(awaitSignalsSent(tray.item->serviceName()));
    const qsizetype signalsBefore = recorder.signalNames.size();
    const qsizetype changesBefore = shown.size();
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= changesBefore + 2, 3000);
    QTest::qWait(200); // the last change's signals on their way

    // From then on, one signal per change: the one this host heeds.
    const QString heeded =
        settled == HostSignalChoice::Mode::Rereading ? u"NewToolTip"_s : u"XAyatanaNewLabel"_s;
    const QStringList since = recorder.signalNames.mid(signalsBefore);
    QCOMPARE(since, QStringList(shown.size() - changesBefore, heeded));

    // The host saw every second, each once.
    QCOMPARE(shown.first(), u"1:15"_s);
    for (qsizetype i = 1; i < shown.size(); ++i)
        QVERIFY2(shown.at(i) != shown.at(i - 1), qPrintable(shown.join(u", "_s)));
    if (reads == ItemSignalRecorder::Reads::Everything) {
        QTRY_COMPARE(withoutRepeats(recorder.readLabels), shown);
        QCOMPARE(recorder.toolTipTexts.last(), u"1m"_s); // the tooltip to the minute, whatever the host
    } else {
        QCOMPARE(recorder.labels, shown);
        QCOMPARE(recorder.guides, QStringList(shown.size(), u"00:00:00"_s));
        const std::optional<QVariantMap> properties = getAll(tray.item->serviceName());
        QVERIFY(properties);
        const std::optional<TrayHost::ToolTip> toolTip = TrayHost::decodeToolTip(properties->value(u"ToolTip"_s));
        QVERIFY(toolTip);
        QCOMPARE(toolTip->text, u"1m"_s);
        if (reads == ItemSignalRecorder::Reads::ToolTipAndIcon)
            QCOMPARE(recorder.toolTipTexts.last(), u"1m"_s);
    }
    // The symbol changed once, at the start; a host that reads it back finds
    // the running one.
    QCOMPARE(recorder.signalNames.count(u"NewIcon"_s), 1);
    if (reads != ItemSignalRecorder::Reads::Nothing) {
        QTRY_VERIFY(!recorder.iconNames.isEmpty());
        QCOMPARE(withoutRepeats(recorder.iconNames), QStringList{u"tallivo-menu-running-symbolic"_s});
    }
    QCOMPARE(recorder.signalNames.count(u"NewTitle"_s) + recorder.signalNames.count(u"NewStatus"_s), 0);
}

void TrayItemTest::shouldLearnAgainWhenTheHostsChange()
{
    TestStatusNotifierWatcher watcher(TrayHost::connection(), true);
    QVERIFY(watcher.start());
    Tray tray(TimerState::idle());
    QTRY_VERIFY(tray.item->usesStatusNotifierItem());
    ItemSignalRecorder labelHost(tray.item->serviceName(), ItemSignalRecorder::Reads::Nothing);
    QVERIFY(labelHost.connected);
    tray.state.setTimerState(
        TimerState::running(runningEntry(Instant::format(tray.ticker.tick().addSecs(-75)))));
    QTRY_COMPARE_WITH_TIMEOUT(tray.item->signalMode(), HostSignalChoice::Mode::LabelSignal, 8000);

    // The label host goes; one that re-reads the item comes in its place.
    watcher.setHostRegistered(false);
    QTRY_COMPARE(tray.item->signalMode(), HostSignalChoice::Mode::Probing);
    watcher.setHostRegistered(true);
    ItemSignalRecorder rereadingHost(tray.item->serviceName(), ItemSignalRecorder::Reads::Everything);
    QVERIFY(rereadingHost.connected);
    QTRY_COMPARE_WITH_TIMEOUT(tray.item->signalMode(), HostSignalChoice::Mode::Rereading, 6000);
    const qsizetype readsBefore = rereadingHost.readLabels.size();
    QTRY_VERIFY_WITH_TIMEOUT(rereadingHost.readLabels.size() >= readsBefore + 2, 3000);
    QCOMPARE(rereadingHost.readLabels.last(), tray.label->text());
}

void TrayItemTest::shouldSendNothingWhileNothingChanges()
{
    TestStatusNotifierWatcher watcher(TrayHost::connection(), true);
    QVERIFY(watcher.start());
    Tray tray(TimerState::idle());
    QTRY_VERIFY(tray.item->usesStatusNotifierItem());
    ItemSignalRecorder recorder(tray.item->serviceName());
    QVERIFY(recorder.connected);
    QSignalSpy ticks(&tray.ticker, &TimerTick::objectWillChange);

    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 4500);
    QTest::qWait(200); // room for anything still on its way
    QCOMPARE(recorder.signalNames, QStringList());

    // The same recorder hears a real change.
    tray.state.setTimerState(TimerState::error(u"Invalid API key"_s));
    QTRY_COMPARE(recorder.signalNames, (QStringList{u"NewIcon"_s, u"XAyatanaNewLabel"_s, u"NewToolTip"_s}));
    QCOMPARE(recorder.labels, QStringList{QString()});
    QTRY_COMPARE(recorder.toolTipTexts, QStringList{u"Invalid API key"_s});
    QTRY_COMPARE(recorder.iconNames, QStringList{u"tallivo-menu-error-symbolic"_s});
}

void TrayItemTest::shouldTellTheStoresNotesInTheToolTip()
{
    TestStatusNotifierWatcher watcher(TrayHost::connection(), true);
    QVERIFY(watcher.start());
    Tray tray(TimerState::idle());
    QTRY_VERIFY(tray.item->usesStatusNotifierItem());
    ItemSignalRecorder recorder(tray.item->serviceName());
    QVERIFY(recorder.connected);

    // With the panel closed the tooltip is where the user learns of them; the
    // notice is text, its tags included: the protocol reads the tooltip's text
    // as markup, so they go escaped.
    const QString notice = u"The start of <b>Fix & Co</b> was sent while another ran"_s;
    tray.state.setUnsentActions({u"a1"_s});
    tray.state.setNotice(notice);
    const QString told = u"No timer running\n"_s + AppState::unsentText() +
                         u"\nThe start of &lt;b&gt;Fix &amp; Co&lt;/b&gt; was sent while another ran"_s;
    QTRY_COMPARE(recorder.toolTipTexts, QStringList{told});
    const std::optional<QVariantMap> properties = getAll(tray.item->serviceName());
    QVERIFY(properties);
    const std::optional<TrayHost::ToolTip> toolTip = TrayHost::decodeToolTip(properties->value(u"ToolTip"_s));
    QVERIFY(toolTip);
    QCOMPARE(toolTip->text, told);

    // Sent, and the notice read: the tooltip is the state's alone again.
    tray.state.setUnsentActions({});
    tray.state.setNotice(QString());
    QTRY_COMPARE(recorder.toolTipTexts, (QStringList{told, u"No timer running"_s}));
}

void TrayItemTest::shouldAskForThePanelAtTheClickedPoint_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QPoint>("point");

    QTest::newRow("Activate") << u"Activate"_s << QPoint(1850, 12);
    QTest::newRow("ContextMenu") << u"ContextMenu"_s << QPoint(40, 1070);
    QTest::newRow("SecondaryActivate") << u"SecondaryActivate"_s << QPoint(-1200, 3);
}

void TrayItemTest::shouldAskForThePanelAtTheClickedPoint()
{
    QFETCH(QString, method);
    QFETCH(QPoint, point);

    TestStatusNotifierWatcher watcher(TrayHost::connection(), true);
    QVERIFY(watcher.start());
    Tray tray(TimerState::idle());
    QTRY_VERIFY(tray.item->usesStatusNotifierItem());
    QSignalSpy activated(tray.item.get(), &TrayItem::activated);

    QDBusMessage call =
        QDBusMessage::createMethodCall(tray.item->serviceName(), itemPath, itemInterface, method);
    call << point.x() << point.y();
    const std::optional<QDBusMessage> reply = TrayHost::call(call);
    QVERIFY(reply);
    QCOMPARE(reply->type(), QDBusMessage::ReplyMessage);

    QTRY_COMPARE(activated.count(), 1);
    QCOMPARE(activated.at(0).at(0).value<QPoint>(), point);
}

void TrayItemTest::shouldIgnoreScrolling()
{
    TestStatusNotifierWatcher watcher(TrayHost::connection(), true);
    QVERIFY(watcher.start());
    Tray tray(TimerState::idle());
    QTRY_VERIFY(tray.item->usesStatusNotifierItem());
    QSignalSpy activated(tray.item.get(), &TrayItem::activated);

    QDBusMessage scroll =
        QDBusMessage::createMethodCall(tray.item->serviceName(), itemPath, itemInterface, u"Scroll"_s);
    scroll << 120 << u"vertical"_s;
    const std::optional<QDBusMessage> scrolled = TrayHost::call(scroll);
    QVERIFY(scrolled);
    QCOMPARE(scrolled->type(), QDBusMessage::ReplyMessage);

    // A click after the scroll: the only activation is the click's.
    QDBusMessage click =
        QDBusMessage::createMethodCall(tray.item->serviceName(), itemPath, itemInterface, u"Activate"_s);
    click << 5 << 6;
    QVERIFY(TrayHost::call(click));
    QTRY_COMPARE(activated.count(), 1);
    QTest::qWait(50);
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.at(0).at(0).value<QPoint>(), QPoint(5, 6));
}

void TrayItemTest::shouldFallBackUntilAHostAppears_data()
{
    QTest::addColumn<bool>("watcherAtStart");

    QTest::newRow("no watcher, then one with a host") << false;
    QTest::newRow("a watcher without a host, then a host") << true;
}

void TrayItemTest::shouldFallBackUntilAHostAppears()
{
    QFETCH(bool, watcherAtStart);

    // Without a watcher at the start, the one that comes later has a host.
    TestStatusNotifierWatcher watcher(TrayHost::connection(), !watcherAtStart);
    if (watcherAtStart)
        QVERIFY(watcher.start());
    Tray tray(TimerState::idle());
    QSignalSpy presentations(tray.item.get(), &TrayItem::presentationChanged);

    QTRY_COMPARE(tray.item->presentation(), TrayItem::Presentation::SystemTrayIcon);
    QVERIFY(!tray.item->usesStatusNotifierItem());

    if (watcherAtStart) {
        QCOMPARE(watcher.registeredItems(), QStringList{TrayHost::registeredId()});
        watcher.setHostRegistered(true);
    } else {
        QVERIFY(watcher.start());
    }
    QTRY_VERIFY(tray.item->usesStatusNotifierItem());
    QCOMPARE(watcher.registeredItems(), QStringList{TrayHost::registeredId()});
    QCOMPARE(presentations.count(), 2);
}

void TrayItemTest::shouldRegisterAgainWhenTheWatcherReturns()
{
    auto watcher = std::make_unique<TestStatusNotifierWatcher>(TrayHost::connection(), true);
    QVERIFY(watcher->start());
    Tray tray(TimerState::idle());
    QTRY_VERIFY(tray.item->usesStatusNotifierItem());

    watcher.reset(); // the watcher leaves the bus (its host with it)
    QTRY_COMPARE(tray.item->presentation(), TrayItem::Presentation::SystemTrayIcon);

    TestStatusNotifierWatcher returned(TrayHost::connection(), true);
    QVERIFY(returned.start());
    QTRY_VERIFY(tray.item->usesStatusNotifierItem());
    QCOMPARE(returned.registeredItems(), QStringList{TrayHost::registeredId()});
}

void TrayItemTest::shouldRegisterAgainWhenAHostDropsIt()
{
    TestStatusNotifierWatcher watcher(TrayHost::connection(), true);
    QVERIFY(watcher.start());
    Tray tray(TimerState::idle());
    QTRY_VERIFY(tray.item->usesStatusNotifierItem());
    QCOMPARE(watcher.registeredItems(), QStringList{TrayHost::registeredId()});

    // Another item's leaving changes nothing; this one's brings it back.
    Q_EMIT watcher.StatusNotifierItemUnregistered(u":1.999999@/StatusNotifierItem"_s);
    watcher.dropItem(TrayHost::registeredId());
    QVERIFY(watcher.registeredItems().isEmpty());
    QTRY_COMPARE(watcher.registeredItems(), QStringList{TrayHost::registeredId()});
    QVERIFY(tray.item->usesStatusNotifierItem());
    QTest::qWait(1200); // no second registration for the one drop
    QCOMPARE(watcher.registeredItems(), QStringList{TrayHost::registeredId()});
}

void TrayItemTest::shouldShowWithoutWaitingForTheWatchersAnswer()
{
    // A watcher busy at login takes its time to answer: the item shows as
    // soon as a host is known, and the missing answer is no refusal.
    TestStatusNotifierWatcher watcher(TrayHost::connection(), true);
    watcher.setAnswersRegistrations(false);
    QVERIFY(watcher.start());
    Tray tray(TimerState::idle());
    QTRY_VERIFY(tray.item->usesStatusNotifierItem());
    QCOMPARE(watcher.registeredItems(), QStringList{TrayHost::registeredId()});
}

QTEST_MAIN(TrayItemTest)
#include "TrayItemTest.moc"
