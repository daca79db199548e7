#pragma once

#include <QString>

#include <optional>

// "Start TallivoMenu when I log in": an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/tallivo-menu.desktop, written and removed by the
// switch; whether it is on is read from the file each time.
class Autostart
{
public:
    // `program` is what the entry starts: this program's own file.
    explicit Autostart(QString file = fileName(), QString program = QString());

    [[nodiscard]] static QString fileName();

    // The file is there and not hidden (Hidden=true turns an entry off).
    [[nodiscard]] bool isEnabled() const;
    // Writes or removes the entry; the failure's text, or nothing.
    [[nodiscard]] std::optional<QString> setEnabled(bool on) const;

    // The Exec line's value for `program`, quoted as desktop entries quote
    // arguments, so that no character of the path can change the command;
    // nothing for a path with a line break, which no entry can hold.
    [[nodiscard]] static std::optional<QString> execValue(const QString &program);

private:
    QString m_file;
    QString m_program;
};
