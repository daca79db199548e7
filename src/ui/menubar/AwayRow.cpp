/*
 * Shows the away question from the application state and passes the answer to the controller.
 * render() copies the question's text and stop label into the widgets, or hides the row when there
 * is none. The row does not watch the state, so render() must be called after the question
 * changes. The state is held by reference and must outlive the row.
 */
#include "AwayRow.h"

#include "MenuBarController.h"
#include "model/AppState.h"
#include "ui/common/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using Style::TextStyle;

AwayRow::AwayRow(const AppState &state, MenuBarController &controller, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_question(Style::plainLabel(u"awayQuestion"_s, TextStyle::Caption, false, this))
    , m_stop(new QPushButton(u"Stop"_s, this))
    , m_keep(new QPushButton(u"Keep"_s, this))
{
    setObjectName(u"awayRow"_s);
    m_stop->setObjectName(u"awayStopButton"_s);
    m_keep->setObjectName(u"awayKeepButton"_s);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_stop, 1);
    buttons->addWidget(m_keep, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    layout->addWidget(m_question);
    layout->addLayout(buttons);
    // With the controller as context, the connection ends when it is destroyed.
    connect(m_stop, &QPushButton::clicked, &controller, [&controller] { controller.answerAway(true); });
    connect(m_keep, &QPushButton::clicked, &controller, [&controller] { controller.answerAway(false); });
    render();
}

void AwayRow::render()
{
    const std::optional<AwayQuestion> &question = m_state.awayQuestion();
    setVisible(question.has_value());
    if (!question)
        return;
    m_question->setText(question->text());
    m_stop->setText(question->stopText());
}
