#include "app/tray/HostSignalChoice.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Plays the item's part: a change of the label now and then, with NewToolTip
// whenever the choice says so or the tooltip's text changed.
struct Changes
{
    HostSignalChoice choice;
    qint64 now = 0;

    // One event of a script:
    //   'a'  a change a second after the last, the label having been read since
    //   's'  a change a second after the last, nothing read since
    //   'q'  a change 100 ms after the last, nothing read since
    //   'm'  as 's', and a minute passed, so the tooltip's text changed
    //   'r'  the hosts changed
    void play(char event)
    {
        if (event == 'r') {
            choice.restart();
            return;
        }
        if (event == 'a')
            choice.labelRead();
        now += event == 'q' ? 100 : 1000;
        choice.beforeChange(now);
        if (choice.sendsToolTipSignalEachChange() || event == 'm')
            choice.toolTipSent(now);
    }
};

} // namespace

class HostSignalChoiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldSettleOnWhatTheHostsAnswer_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<HostSignalChoice::Mode>("mode");

        using Mode = HostSignalChoice::Mode;
        QTest::newRow("nothing yet") << ""_ba << Mode::Probing;
        QTest::newRow("two answered in a row") << "saa"_ba << Mode::Rereading;
        QTest::newRow("three unanswered in a row") << "ssss"_ba << Mode::LabelSignal;
        QTest::newRow("answers and silences in turn") << "sasasasas"_ba << Mode::Probing;
        // A host that is slow to answer is not taken for silent.
        QTest::newRow("changes too quick to tell") << "sqqqqqqq"_ba << Mode::Probing;
        QTest::newRow("re-reading host still answering") << "saasasa"_ba << Mode::Rereading;
        QTest::newRow("re-reading host gone quiet") << "saass"_ba << Mode::Probing;
        QTest::newRow("label host, minutes passing") << "sssssmsssm"_ba << Mode::LabelSignal;
        // Heard of only when the minute turns (or the hosts change).
        QTest::newRow("a re-reading host comes between minutes") << "ssssa"_ba << Mode::LabelSignal;
        QTest::newRow("a re-reading host answers a new minute") << "ssssssmas"_ba << Mode::Probing;
        QTest::newRow("hosts changed") << "saar"_ba << Mode::Probing;
        QTest::newRow("hosts changed, then learnt again") << "saarssss"_ba << Mode::LabelSignal;
    }

    void shouldSettleOnWhatTheHostsAnswer()
    {
        QFETCH(QByteArray, script);
        QFETCH(HostSignalChoice::Mode, mode);

        Changes changes;
        for (const char event : std::as_const(script))
            changes.play(event);
        QCOMPARE(changes.choice.mode(), mode);
    }

    // Each mode sends what its host heeds.
    void shouldSendWhatTheModeNeeds_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("labelSignal");
        QTest::addColumn<bool>("toolTipSignalEachChange");

        QTest::newRow("probing") << ""_ba << true << true;
        QTest::newRow("rereading") << "saa"_ba << false << true;
        QTest::newRow("label signal") << "ssss"_ba << true << false;
    }

    void shouldSendWhatTheModeNeeds()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, labelSignal);
        QFETCH(bool, toolTipSignalEachChange);

        Changes changes;
        for (const char event : std::as_const(script))
            changes.play(event);
        QCOMPARE(changes.choice.sendsLabelSignal(), labelSignal);
        QCOMPARE(changes.choice.sendsToolTipSignalEachChange(), toolTipSignalEachChange);
    }
};

QTEST_GUILESS_MAIN(HostSignalChoiceTest)
#include "HostSignalChoiceTest.moc"
