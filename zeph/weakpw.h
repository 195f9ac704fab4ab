// The prompt for the access code that guards the parameters dialog, and the
// check of the code typed against the accepted ones.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

inline constexpr const char* SPasswordRequired = "Password required!";
inline constexpr const char* SPasswordPrompt = "Enter password to access ZEPH configuration parameters.";
inline constexpr const char* SWrongPassword = "Wrong password!!";
// The codes accepted when the settings name none.
inline constexpr const char* DefaultAccessCodeShort = "KELM";
inline constexpr const char* DefaultAccessCodeLong = "TARNWELL";

// True when Typed equals one of Codes, letter case ignored and nothing trimmed;
// an empty code accepts nothing.
bool IsAccessCode(const std::string& Typed, const std::vector<std::string>& Codes);

class TWeakPasswordDlg : public QDialog {
public:
    explicit TWeakPasswordDlg(QWidget* Owner = nullptr);

    // '*' for each character when Masked; otherwise the code shows only while it
    // is typed.
    void SetMasked(bool Masked);
    // The text typed (8-bit).
    std::string Text() const;

    QLabel* LabPrompt = nullptr;
    QLineEdit* Password = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;

private:
    void FormCreate();
};
