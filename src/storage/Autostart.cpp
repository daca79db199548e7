/*
 * Turns starting at login on and off through one desktop entry file, which is itself the only
 * record of the setting. Switching on first encodes the program's path for the Exec line, then
 * replaces the file as a whole; switching off deletes it. Reading back scans the file anew, so an
 * edit made by another program shows at the next call.
 */
#include "Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

QString Autostart::fileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/autostart/tallivo-menu.desktop"_s;
}

// An empty program means the running executable, whose path Qt knows only once the application
// object exists.
Autostart::Autostart(QString file, QString program)
    : m_file(std::move(file))
    , m_program(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program))
{}

bool Autostart::isEnabled() const
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Keys count only inside the [Desktop Entry] group, so a Hidden in another group changes
        // nothing.
        if (line.startsWith(u'['))
            inEntry = line == u"[Desktop Entry]"_s;
        else if (inEntry && line.section(u'=', 0, 0).trimmed() == u"Hidden"_s)
            return line.section(u'=', 1).trimmed() != u"true"_s;
    }
    return true;
}

std::optional<QString> Autostart::setEnabled(bool on) const
{
    if (!on) {
        // A file already gone is success, so switching off twice reports nothing.
        if (QFile::exists(m_file) && !QFile::remove(m_file))
            return u"Could not remove %1"_s.arg(m_file);
        return std::nullopt;
    }
    const std::optional<QString> exec = execValue(m_program);
    if (!exec)
        return u"The program's path cannot be written into a start-up entry"_s;
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    // The text goes to a temporary file that takes the entry's place at commit(), so a failed
    // write leaves the previous entry whole.
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return u"Could not write %1: %2"_s.arg(m_file, file.errorString());
    const QString entry = u"[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=TallivoMenu\n"
                          "Comment=The running time of the Tallivo timer in the panel\n"
                          "Exec=%1\n"
                          "Icon=tallivo-menu\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n"_s.arg(*exec);
    file.write(entry.toUtf8());
    if (!file.commit())
        return u"Could not write %1: %2"_s.arg(m_file, file.errorString());
    return std::nullopt;
}

// For example, /opt/a $b is first quoted to "/opt/a \$b", and doubling the backslashes then gives
// "/opt/a \\$b"; the doubling must follow the quoting so that it covers the escapes added there.
std::optional<QString> Autostart::execValue(const QString &program)
{
    if (program.contains(u'\n') || program.contains(u'\r'))
        return std::nullopt;
    // A word that holds none of the reserved characters stands as it is;
    // otherwise it goes in double quotes, with ", `, $ and \ escaped inside.
    static const QString reserved = u" \t\"'\\><~|&;$*?#()`"_s;
    const bool quote = std::any_of(program.begin(), program.end(), [](QChar c) { return reserved.contains(c); });
    QString word;
    if (quote) {
        word = u"\""_s;
        for (const QChar c : program) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                word += u'\\';
            word += c;
        }
        word += u'"';
    } else {
        word = program;
    }
    // Then as the value of a string key: a backslash is written twice, and a
    // percent sign, which would start a field code, twice.
    word.replace(u"\\"_s, u"\\\\"_s);
    word.replace(u"%"_s, u"%%"_s);
    return word;
}
