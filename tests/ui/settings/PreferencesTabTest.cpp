/*
 * Drives the Preferences tab as a widget and checks both what it shows and what reaches the disk.
 * Each test puts the preferences file and the autostart entry in a temporary folder, builds the
 * tab on top of them and finds its controls by object name. Results are read back from the
 * objects, from a second Preferences on the same path, or from the file system.
 */
#include "storage/Autostart.h"
#include "storage/Preferences.h"
#include "ui/settings/PreferencesTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The Preferences tab over preferences and an autostart entry in a folder of
// the test's own.
class PreferencesTabTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldChangeThePreferencesFromItsControls();
    void shouldSayWhenTheFileIsDamaged();
};

void PreferencesTabTest::shouldChangeThePreferencesFromItsControls()
{
    // Declared first and so destroyed last: the folder outlives the tab and the preferences that
    // use paths in it.
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(u"tallivo-menu.conf"_s));
    const Autostart autostart(dir.filePath(u"autostart/tallivo-menu.desktop"_s), u"/usr/bin/tallivo-menu"_s);
    PreferencesTab tab(preferences, autostart);
    auto *reminder = tab.findChild<QComboBox *>(u"reminderChoice"_s);
    auto *startAtLogin = tab.findChild<QCheckBox *>(u"startAtLogin"_s);
    auto *background = tab.findChild<QCheckBox *>(u"backgroundCycle"_s);
    QVERIFY(reminder && startAtLogin && background);
    // No file exists yet, so these three checks pin the defaults.
    QCOMPARE(reminder->currentText(), u"After 8 hours"_s);
    QVERIFY(!startAtLogin->isChecked());
    QVERIFY(background->isChecked());

    // Each control writes at once; the file holds it for the next start.
    const int twelve = reminder->findData(12);
    // Setting the index from code does not emit activated, which QComboBox keeps for a user's
    // choice, so the test emits it by hand.
    reminder->setCurrentIndex(twelve);
    Q_EMIT reminder->activated(twelve);
    background->click();
    QCOMPARE(preferences.reminderHours(), 12);
    QCOMPARE(preferences.backgroundCycle(), false);
    const Preferences read(dir.filePath(u"tallivo-menu.conf"_s));
    QCOMPARE(read.reminderHours(), 12);
    QCOMPARE(read.backgroundCycle(), false);

    // The switch writes and removes the entry; its state is read from the file.
    startAtLogin->click();
    QVERIFY(QFile::exists(dir.filePath(u"autostart/tallivo-menu.desktop"_s)));
    startAtLogin->click();
    QVERIFY(!QFile::exists(dir.filePath(u"autostart/tallivo-menu.desktop"_s)));
    QVERIFY(autostart.setEnabled(true) == std::nullopt); // from outside
    // The entry was made behind the tab's back; render() has to pick it up.
    tab.render();
    QVERIFY(startAtLogin->isChecked());
    QVERIFY(!tab.findChild<QLabel *>(u"preferencesProblem"_s)->isVisibleTo(&tab));
}

void PreferencesTabTest::shouldSayWhenTheFileIsDamaged()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"tallivo-menu.conf"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The byte array literal carries its length, so the leading zero byte is written too instead
    // of ending the text.
    file.write("\x00\xff<<not a settings file>>\n[reminder]\nhours=soon\n"_ba);
    file.close();
    Preferences preferences(path);
    const Autostart autostart(dir.filePath(u"autostart/tallivo-menu.desktop"_s), u"/usr/bin/tallivo-menu"_s);
    PreferencesTab tab(preferences, autostart);
    auto *problem = tab.findChild<QLabel *>(u"preferencesProblem"_s);
    // The tab is not shown here, so isVisible() would be false; isVisibleTo() asks whether the
    // label would appear with it.
    QVERIFY(problem->isVisibleTo(&tab));
    QVERIFY2(problem->text().contains(path), qPrintable(problem->text()));
    QCOMPARE(problem->textFormat(), Qt::PlainText);
    QCOMPARE(tab.findChild<QComboBox *>(u"reminderChoice"_s)->currentText(), u"After 8 hours"_s);
}

QTEST_MAIN(PreferencesTabTest)
#include "PreferencesTabTest.moc"
