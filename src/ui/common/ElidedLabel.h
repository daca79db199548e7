#pragma once

#include <QWidget>

// One line of plain text, cut off with an ellipsis at the end when it does not
// fit. The full text, shown literally, is its tooltip and accessible name;
// assistive technology sees it as a label (static text).
// It asks for the width of its whole text but makes do with none, so a row
// gives it what the row has room for; the panel's fixed width bounds it.
class ElidedLabel : public QWidget
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    [[nodiscard]] QString text() const { return m_text; }
    // Horizontal placement of the text; left by default.
    void setAlignment(Qt::Alignment alignment);
    // What is drawn at the current width.
    [[nodiscard]] QString shownText() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};
