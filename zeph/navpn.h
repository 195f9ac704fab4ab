// Stepping from one date to the previous or next one with two buttons around a date panel.
// TNavPrevNext holds the current date and runs a step; what the previous and the next date
// are, whether a step is possible and how a date reads are left to a derived class.
#pragma once

#include "datetime.h"

#include <QFrame>
#include <QMetaObject>

#include <functional>
#include <stdexcept>
#include <string>

class QAbstractButton;

inline constexpr const char* SNavIncorrectControl = "Incorrect navigation control";

class ENavException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The date panel: a framed panel with a text that tells when it changes (the window's
// labels follow it) and when it is double-clicked.
class TDatePanel : public QFrame {
    Q_OBJECT
public:
    explicit TDatePanel(QWidget* Parent = nullptr);
    std::string Text() const { return FText; }
    // Tells textChanged only when the text really changes.
    void SetText(const std::string& Value);

signals:
    void textChanged();
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* Event) override;

private:
    std::string FText;
};

class TNavPrevNext {
public:
    using TStepEvent = std::function<void(TNavPrevNext& Sender, const std::string& DateText)>;
    using TErrorEvent = std::function<void(const std::exception& E)>;

    // All three controls are required. Takes over the click events of both buttons.
    TNavPrevNext(QAbstractButton* PrevButton, QAbstractButton* NextButton, TDatePanel* DateControl);
    // Gives both click events back empty.
    virtual ~TNavPrevNext();
    TNavPrevNext(const TNavPrevNext&) = delete;
    TNavPrevNext& operator=(const TNavPrevNext&) = delete;

    TDateTime GetDate() const { return FDate; }
    void SetDate(TDateTime Value);
    std::string GetDateText();
    void UpdateButtons();
    const std::string& GetFolder() const { return FFolder; }
    void SetFolder(const std::string& Value);
    const std::string& GetExtension() const { return FExtension; }
    void SetExtension(const std::string& Value);

    // One step; a failing step raises and leaves the date and the buttons as they were.
    void NextClick();
    void PreviousClick();

    TStepEvent OnBeforeStep;
    TStepEvent OnAfterNext;
    TStepEvent OnAfterPrevious;
    // Receives what a step raised when it was started by a click (a slot lets nothing out).
    TErrorEvent OnClickError;

protected:
    virtual void GetButtonStates(bool& PrevEnabled, bool& NextEnabled, TDateTime Date) = 0;
    virtual void BeforeNavigate() {}
    virtual TDateTime StepNext(TDateTime Date) = 0;
    virtual TDateTime StepPrevious(TDateTime Date) = 0;
    virtual void FormatDate(std::string& Text, TDateTime Date) = 0;

    QAbstractButton* FNextButton = nullptr;
    QAbstractButton* FPrevButton = nullptr;
    TDatePanel* FDateControl = nullptr;

private:
    void Step(bool Forward);
    void Clicked(bool Forward);

    TDateTime FDate = -1;
    std::string FFolder;
    std::string FExtension;
    QMetaObject::Connection FNextConnection;
    QMetaObject::Connection FPrevConnection;
};
