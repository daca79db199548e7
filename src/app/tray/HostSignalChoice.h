#pragma once

#include <QtGlobal>

// Which signals carry a change of the label to the hosts, learnt from how the
// hosts answer them.
//
// Hosts take a new label in one of two ways. Some read it from
// XAyatanaNewLabel's arguments and read nothing back (GNOME's AppIndicator
// extension). Others ignore XAyatanaNewLabel and re-read the whole item,
// label included, after NewToolTip, NewIcon or NewTitle (the sntray plugins of
// vala-panel and Xfce, and waybar). Both signals each second reach either kind;
// once it is clear which kind listens, one is enough:
//
// - Probing, at first and whenever hosts come or go: both signals. A NewToolTip after which the label is read counts
//   as answered; one after which nothing is read for `silence` or longer, as
//   unanswered (a change that comes sooner says nothing either way). Two
//   answered in a row: Rereading. Three unanswered in a row: LabelSignal.
// - Rereading: NewToolTip only. Two unanswered in
//   a row: Probing again, so that a host that takes the label from the signal
//   waits two changes at most.
// - LabelSignal: XAyatanaNewLabel only, and NewToolTip only when the
//   tooltip's text (the time to the minute) changes. An answered one: Probing
//   again (a host that re-reads may have come).
//
// Sending both signals each second costs about 15% more CPU at rest with a
// timer running (bench/, "CPU at rest": 0.96 against 0.83 ms per second),
// which is what the choice saves.
//
// One host per session is the rule. Should hosts of both kinds watch at once,
// the answers of the one that re-reads win, and the other's label lags.
//
// Times are milliseconds on any steady clock; the caller passes them in.
class HostSignalChoice
{
public:
    enum class Mode
    {
        Probing,
        Rereading,
        LabelSignal,
    };

    static constexpr qint64 silence = 500;

    [[nodiscard]] Mode mode() const { return m_mode; }
    [[nodiscard]] bool sendsLabelSignal() const { return m_mode != Mode::Rereading; }
    // Whether a change sends NewToolTip even when the tooltip's text stayed.
    [[nodiscard]] bool sendsToolTipSignalEachChange() const { return m_mode != Mode::LabelSignal; }

    // The hosts changed: learn again.
    void restart();

    // A host read the label.
    void labelRead() { m_labelRead = true; }

    // A change is about to go out: judges how the hosts answered the last
    // NewToolTip and settles the mode this change goes out in.
    void beforeChange(qint64 now);

    // NewToolTip went out.
    void toolTipSent(qint64 now);

private:
    void judge(bool answered);
    void enter(Mode mode);

    Mode m_mode = Mode::Probing;
    bool m_awaitingAnswer = false;
    bool m_labelRead = false;
    qint64 m_toolTipSentAt = 0;
    int m_answered = 0;   // in a row
    int m_unanswered = 0; // in a row
};
