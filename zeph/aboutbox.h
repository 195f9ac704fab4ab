// The about box of the reporting program: the program's icon, description, version, legal
// notice and comments, filled from its version information by the window's about action.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QFrame;

inline constexpr const char* SZephAboutCaption = "About ZEPH";

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* Parent = nullptr);

    QFrame* Panel = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* LabDescription = nullptr;
    QLabel* LabVersion = nullptr;
    QLabel* LabCopyright = nullptr;
    QLabel* LabComments = nullptr;
    QPushButton* BtnOK = nullptr;
};
