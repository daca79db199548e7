/*
 * Runs colorFromHex over a table of well-formed and odd texts and compares the colour it returns.
 * Texts without any hex digit are expected to give the style's gray.
 */
#include "ui/menubar/ColorFromHex.h"
#include "ui/common/Style.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class ColorFromHexTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldReadColours_data();
    void shouldReadColours();
};

void ColorFromHexTest::shouldReadColours_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("expected");

    const QColor gray = Style::gray();
    QTest::newRow("with sign") << u"#1E88E5"_s << QColor(30, 136, 229);
    QTest::newRow("without sign") << u"1E88E5"_s << QColor(30, 136, 229);
    QTest::newRow("lower case with blanks around") << u"  #ff0000 \n"_s << QColor(255, 0, 0);
    // Read as 0x000abc: red 0x00, green 0x0a = 10, blue 0xbc = 188. Shorthand would have given
    // 170, 187, 204.
    QTest::newRow("three digits are a number, not shorthand") << u"abc"_s << QColor(0, 10, 188);
    // 0xFF000080 loses its top byte and leaves 0x000080, so the leading FF is neither alpha nor
    // red.
    QTest::newRow("eight digits: only the low 24 bits count") << u"#FF000080"_s << QColor(0, 0, 128);
    QTest::newRow("stops at the first non-digit") << u"12zz"_s << QColor(0, 0, 18);
    QTest::newRow("signs anywhere are dropped") << u"#12#34#56"_s << QColor(0x12, 0x34, 0x56);
    QTest::newRow("0x prefix") << u"0x00ff00"_s << QColor(0, 255, 0);
    QTest::newRow("blank after the sign is skipped") << u"# 0000ff"_s << QColor(0, 0, 255);
    QTest::newRow("empty") << QString() << gray;
    QTest::newRow("no digit") << u"none"_s << gray;
    QTest::newRow("only a sign") << u"#"_s << gray;
    // These are 22 digits, more than 64 bits can hold; the last six, 112233, still decide the
    // colour.
    QTest::newRow("more than 16 digits keep the last ones")
        << u"123456789abcdef0112233"_s << QColor(0x11, 0x22, 0x33);
}

void ColorFromHexTest::shouldReadColours()
{
    QFETCH(QString, text);
    QFETCH(QColor, expected);
    const QColor actual = colorFromHex(text);
    // Comparing rgba values leaves out how each QColor stores its components, which QColor's own
    // equality takes into account.
    QCOMPARE(actual.rgba(), expected.rgba());
    QCOMPARE(actual.alpha(), 255);
}

QTEST_MAIN(ColorFromHexTest)
#include "ColorFromHexTest.moc"
