/*
 * Shows a label and a combo box in real windows too narrow for their text, then asks Qt's
 * accessibility interfaces what they report. Each test first makes sure that the drawn text is cut
 * off, so a match with the whole text cannot come from what is painted.
 */
#include "ui/common/ElidedComboBox.h"
#include "ui/common/ElidedLabel.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// The tags and the ampersand must come back literally, so the comparisons also notice a text that
// was stripped or escaped on its way.
const auto longText = u"A description far too long for forty pixels, <b>with markup</b> & more"_s;
} // namespace

// What a screen reader learns of texts drawn cut off: their whole text, as
// text (a label's role, not a filler's).
class ElidedWidgetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldReadAsALabelWithTheWholeText()
    {
        QWidget window;
        auto *label = new ElidedLabel(&window);
        label->setGeometry(0, 0, 40, 20);
        label->setText(longText);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Without this the checks below would prove nothing: an uncut text reads the same either
        // way.
        QVERIFY(label->shownText() != longText);

        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(label);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::StaticText);
        QCOMPARE(accessible->text(QAccessible::Name), longText);
        QVERIFY(!accessible->state().invisible);

        // The interface obtained earlier is asked again, so the name has to follow the label's
        // current text.
        label->setText(u"Ada"_s);
        QCOMPARE(accessible->text(QAccessible::Name), u"Ada"_s);
    }

    void shouldOfferEveryEntryWithItsWholeText()
    {
        QWidget window;
        auto *box = new ElidedComboBox(&window);
        box->setAccessibleName(u"Project"_s);
        box->addItem(u"No Project"_s);
        box->addItem(longText);
        box->setCurrentIndex(1);
        box->setGeometry(0, 0, 80, 24);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(box->shownText() != longText);

        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(box);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::ComboBox);
        QCOMPARE(accessible->text(QAccessible::Value), longText);
        // The entries hang below the combo box's list, its first child, and can be read without
        // opening the popup.
        QAccessibleInterface *list = accessible->child(0);
        QVERIFY(list);
        QCOMPARE(list->childCount(), 2);
        QCOMPARE(list->child(1)->role(), QAccessible::ListItem);
        QCOMPARE(list->child(1)->text(QAccessible::Name), longText);
    }
};

QTEST_MAIN(ElidedWidgetsTest)
#include "ElidedWidgetsTest.moc"
