/*
 * Picks one of three modes by whether a label read follows a tooltip: toolTipSent opens the
 * question, beforeChange settles it once a read came or the silence lasted long enough, and judge
 * counts the outcome.
 */
#include "HostSignalChoice.h"

void HostSignalChoice::restart()
{
    enter(Mode::Probing);
    m_awaitingAnswer = false;
}

void HostSignalChoice::beforeChange(qint64 now)
{
    if (!m_awaitingAnswer)
        return;
    if (m_labelRead)
        judge(true);
    else if (now - m_toolTipSentAt >= silence)
        judge(false);
    else
        return; // too soon to tell; the answer may still come
    m_awaitingAnswer = false;
}

void HostSignalChoice::toolTipSent(qint64 now)
{
    m_awaitingAnswer = true;
    m_labelRead = false;
    m_toolTipSentAt = now;
}

// Each outcome clears the opposite count, so only unbroken runs count: in Probing, answered,
// unanswered, answered leaves m_answered at 1, short of 2.
void HostSignalChoice::judge(bool answered)
{
    if (answered) {
        ++m_answered;
        m_unanswered = 0;
    } else {
        ++m_unanswered;
        m_answered = 0;
    }
    switch (m_mode) {
    case Mode::Probing:
        if (m_answered >= 2)
            enter(Mode::Rereading);
        else if (m_unanswered >= 3)
            enter(Mode::LabelSignal);
        break;
    case Mode::Rereading:
        if (m_unanswered >= 2)
            enter(Mode::Probing);
        break;
    case Mode::LabelSignal:
        if (answered)
            enter(Mode::Probing);
        break;
    }
}

void HostSignalChoice::enter(Mode mode)
{
    m_mode = mode;
    m_answered = 0;
    m_unanswered = 0;
}
