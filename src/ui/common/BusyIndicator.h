#pragma once

#include <QTimer>
#include <QWidget>

// An indeterminate progress spinner: a turning arc, in both windows. It
// animates only while visible, so a hidden spinner costs nothing.
class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    // diameter in logical pixels
    explicit BusyIndicator(int diameter, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool isSpinning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QTimer m_timer;
};
