#pragma once
// The about box TAboutMe: a child window with a fixed border and no title-bar buttons, centred in
// the frame. It shows the program's name and the text of "Quorvant40LC.txt" from the data folder;
// a picture in its top right corner closes it, and so does Esc; a link near the bottom lights up
// yellow while the mouse is over it and opens the maker's web page when clicked.
#include "platform/ui/Forms.h"

#include <QString>

class QKeyEvent;
class QLabel;
class TProgramState;

namespace ui {
class TMemo;
class TSpeedButton;
} // namespace ui

// The maker's web page the link opens.
QString MakerWebPage();

class TAboutMe : public ui::TForm {
    Q_OBJECT
public:
    // A missing "Quorvant40LC.txt" is reported with the default error report; the box opens all
    // the same.
    explicit TAboutMe(const TProgramState& state, QWidget* parent = nullptr);

    ui::TSpeedButton* Image1 = nullptr;  // closes the box
    QLabel* Label1 = nullptr;            // the link
    ui::TMemo* Memo1 = nullptr;          // the licence text

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetLinkColour(bool lit);
};
