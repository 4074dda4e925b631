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
    // The screens built on this form (credit note, consignment slip): their own logic and name.
    Tmobile(std::unique_ptr<docs::TDocScreenLogic> logic, const QString& name, QWidget* parent);

    void BuildWindow();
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
    // Header boxes: Enter moves on, the typed text goes to the logic.
    void WireHeaderEntry();
    void ShowEntry();
    virtual void Print(int button);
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
    bool showing_ = false;
};
