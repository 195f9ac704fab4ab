/*
 * TDatePanel holds the date text and signals when it changes or is double-clicked. TNavPrevNext
 * wires two buttons and a panel to Step, which runs BeforeNavigate, then OnBeforeStep, then the
 * derived StepNext or StepPrevious. It then shows the new date and calls OnAfterNext or
 * OnAfterPrevious. Button states always come from the derived GetButtonStates through
 * UpdateButtons, called again after every date, folder or extension change.
 */
#include "navpn.h"

#include <QAbstractButton>
#include <QMouseEvent>

TDatePanel::TDatePanel(QWidget* Parent) : QFrame(Parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
}

void TDatePanel::SetText(const std::string& Value)
{
    // Setting the same text emits no textChanged.
    if (Value == FText)
        return;
    FText = Value;
    emit textChanged();
}

void TDatePanel::mouseDoubleClickEvent(QMouseEvent* Event)
{
    QFrame::mouseDoubleClickEvent(Event);
    emit doubleClicked();
}

TNavPrevNext::TNavPrevNext(QAbstractButton* PrevButton, QAbstractButton* NextButton, TDatePanel* DateControl)
    : FNextButton(NextButton), FPrevButton(PrevButton), FDateControl(DateControl)
{
    // All three controls are required; the check throws before any connection is made.
    if (!PrevButton || !NextButton || !DateControl)
        throw ENavException(SNavIncorrectControl);
    // These lambdas have no context object, so the destructor must disconnect them; otherwise a
    // click after destruction would call into a freed navigator.
    FNextConnection = QObject::connect(NextButton, &QAbstractButton::clicked, [this] { Clicked(true); });
    FPrevConnection = QObject::connect(PrevButton, &QAbstractButton::clicked, [this] { Clicked(false); });
}

TNavPrevNext::~TNavPrevNext()
{
    QObject::disconnect(FNextConnection);
    QObject::disconnect(FPrevConnection);
}

void TNavPrevNext::SetDate(TDateTime Value)
{
    if (Value == FDate)
        return;
    FDate = Value;
    std::string text;
    FormatDate(text, Value);
    FDateControl->SetText(text);
    // A date of 0 or below disables the panel.
    FDateControl->setEnabled(Value > 0);
    UpdateButtons();
}

std::string TNavPrevNext::GetDateText()
{
    std::string text;
    FormatDate(text, FDate);
    return text;
}

void TNavPrevNext::UpdateButtons()
{
    bool prev = false;
    bool next = false;
    GetButtonStates(prev, next, FDate);
    FPrevButton->setEnabled(prev);
    FNextButton->setEnabled(next);
}

void TNavPrevNext::SetFolder(const std::string& Value)
{
    FFolder = Value;
    UpdateButtons();
}

void TNavPrevNext::SetExtension(const std::string& Value)
{
    FExtension = Value;
    UpdateButtons();
}

void TNavPrevNext::NextClick()
{
    Step(true);
}

void TNavPrevNext::PreviousClick()
{
    Step(false);
}

void TNavPrevNext::Clicked(bool Forward)
{
    // A failed step from a button click goes to OnClickError, or is dropped when that is unset.
    // NextClick and PreviousClick let the exception through.
    try {
        Step(Forward);
    } catch (const std::exception& e) {
        if (OnClickError)
            OnClickError(e);
    }
}

void TNavPrevNext::Step(bool Forward)
{
    BeforeNavigate();
    // No second step can start while this one runs.
    const bool prevWas = FPrevButton->isEnabled();
    const bool nextWas = FNextButton->isEnabled();
    FPrevButton->setEnabled(false);
    FNextButton->setEnabled(false);
    // Repaint draws at once, without waiting for the event loop, so the buttons look disabled
    // during a long step.
    FPrevButton->repaint();
    FNextButton->repaint();
    if (OnBeforeStep)
        OnBeforeStep(*this, FDateControl->Text());
    TDateTime date = -1;
    try {
        date = Forward ? StepNext(FDate) : StepPrevious(FDate);
    } catch (...) {
        // On failure the buttons get their earlier states back and FDate keeps its old value.
        FPrevButton->setEnabled(prevWas);
        FNextButton->setEnabled(nextWas);
        throw;
    }
    FPrevButton->setEnabled(prevWas);
    FNextButton->setEnabled(nextWas);

    FDate = date;
    std::string text;
    FormatDate(text, date);
    FDateControl->SetText(text);
    // The panel and both buttons stay disabled while the after-step callback runs. UpdateButtons
    // then recomputes the buttons for the new date.
    FDateControl->setEnabled(false);
    FPrevButton->setEnabled(false);
    FNextButton->setEnabled(false);
    FPrevButton->repaint();
    FNextButton->repaint();
    const TStepEvent& after = Forward ? OnAfterNext : OnAfterPrevious;
    if (after)
        after(*this, FDateControl->Text());
    FDateControl->setEnabled(true);
    UpdateButtons();
}
