#pragma once

#include <QComboBox>

// A combo box that keeps to the width its row gives it, however long an
// entry's text (a project or workspace name from the service). The chosen
// text is cut off with an ellipsis when it does not fit, and the open list is
// no wider than the box (Qt's style would widen it to the longest entry, up
// to the whole screen).
class ElidedComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ElidedComboBox(QWidget *parent = nullptr);

    // The chosen entry's text as drawn at the current width.
    [[nodiscard]] QString shownText() const;

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Where the chosen entry's text goes, right of its icon.
    [[nodiscard]] QRect textRect(const QStyleOptionComboBox &option) const;
};
