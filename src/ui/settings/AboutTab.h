#pragma once

#include "LinkLabel.h"

#include <QList>
#include <QWidget>

class QLabel;

// The Settings window's About tab: the program's symbol, name, version and
// what it does, and links to the service's home page and API documentation.
// The same whatever the form holds.
class AboutTab : public QWidget
{
    Q_OBJECT

public:
    // The links go to `openUrl`.
    explicit AboutTab(UrlOpener openUrl, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColours();

    QLabel *m_symbol = nullptr;
    QList<QLabel *> m_secondaryLabels;
};
