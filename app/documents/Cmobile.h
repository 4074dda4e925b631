#pragma once
// The general document screen Tmobile (sales, purchases, purchase orders, quotations; modes 1 to
// 8): a thin Qt form over TDocScreenLogic. The form builds the controls under their designer
// names, forwards the toolbar, navigator and find page to the logic, and shows the logic's state
// (captions, labels, buttons, the shown document, its lines and stored totals) whenever it
// changes; the header boxes and the line panel copy what is typed into the logic's boxes.
#include "app/documents/DocScreen.h"
#include "platform/ui/Forms.h"

#include <QString>

#include <map>
#include <memory>

class QFrame;
class QGridLayout;
class QLabel;

namespace ui {
class TComboBox;
class TDBGrid;
class TDBNavigator;
class TEdit;
class TPageControl;
class TRadioGroup;
class TSpeedButton;
class TButton;
} // namespace ui

class Tmobile : public ui::TForm {
    Q_OBJECT
public:
    explicit Tmobile(QWidget* parent = nullptr);
    ~Tmobile() override;

    docs::TDocScreenLogic& Logic() { return *logic_; }

    // The client size the window is laid out for (it fits a 1024x768 screen under the menu).
    static QSize ClientSize();

protected:
    // A screen built on this form with its own logic (a configuration or subclass of the document
    // screen's), window class name and print dispatch; BuildWindow runs here, so the lines grid's
    // columns come from LineColumns of the screen's class (a subclass passes its own `mixColumn`).
    Tmobile(std::unique_ptr<docs::TDocScreenLogic> logic, const QString& className, bool mixColumn,
            int printScreen, QWidget* parent);

    // The form's parts, open to the screens built on it.
    void BuildWindow(bool mixColumn);
    void BuildPartyFindPage();
    QWidget* BuildHeader(QWidget* page);
    QWidget* BuildTotals(QWidget* page);
    void BuildFindPage();
    void FirstActivate();
    // Shows the logic's state in the controls.
    virtual void ShowState();
    // The line panel's part of it.
    virtual void ShowLinePanel();
    void LoadPicture();
    // The line panel over the document page.
    void BuildLinePanel(QWidget* page);
    // A panel that floats over the page while a line is entered (hidden until then), laid out
    // on the grid it returns in `grid`.
    static QFrame* FloatingPanel(QWidget* page, QGridLayout*& grid);
    // A caption ("Label_" + name) and a box at (row, column) and (row, column + 1) of the panel's
    // grid; the box is kept in `boxes` by its name.
    static ui::TEdit* PanelBox(QFrame* panel, QGridLayout* grid, std::map<QString, ui::TEdit*>& boxes, const char* name,
                               const char* caption, int row, int column, bool readOnly);
    // Header boxes: Enter moves on, the typed text goes to the logic.
    void WireHeaderEntry();
    void ShowEntry();
    void Print(int button);
    ui::TEdit* Box(const char* name) const;

    std::unique_ptr<docs::TDocScreenLogic> logic_;
    std::map<docs::TTool, QWidget*> tools_;
    QWidget* panel2_ = nullptr;
    QFrame* shape2_ = nullptr;
    QFrame* shape1_ = nullptr;
    ui::TDBNavigator* navigator_ = nullptr;
    ui::TPageControl* pages_ = nullptr;
    QLabel* image1_ = nullptr;
    std::map<QString, ui::TEdit*> edits_;
    std::map<QString, QLabel*> labels_;
    ui::TComboBox* term_ = nullptr;
    ui::TComboBox* salesperson_ = nullptr;
    ui::TDBGrid* lines_ = nullptr;
    ui::TDBGrid* browse_ = nullptr;
    ui::TRadioGroup* findBy_ = nullptr;
    ui::TEdit* search_ = nullptr;
    ui::TButton* back_ = nullptr;
    QWidget* panel8_ = nullptr;
    QLabel* panel3_ = nullptr;
    std::map<QString, ui::TEdit*> lineEdits_;
    ui::TButton* lineOk_ = nullptr;
    ui::TButton* lineEnd_ = nullptr;
    ui::TDBGrid* parties_ = nullptr;
    ui::TRadioGroup* partyFindBy_ = nullptr;
    ui::TEdit* partySearch_ = nullptr;
    ui::TButton* partyUse_ = nullptr;
    ui::TDBGrid* products_ = nullptr;
    ui::TRadioGroup* productFindBy_ = nullptr;
    QLabel* image2_ = nullptr;
    QLabel* pictureNote_ = nullptr;
    QLabel* mixGroup_ = nullptr;
    int printScreen_ = 0;
    bool mixColumn_ = false;
    bool showing_ = false;
};
