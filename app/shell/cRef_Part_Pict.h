#pragma once
// The product register window TRef_Part_Pict: a thin form over TProductRegister. It shows the
// logic's boxes, hands typing, Enter and leaving a box back to it, and follows its mode with the
// toolbar, the navigator and the read-only state of the boxes. Three pages without tabs: the
// entry page, the search page and the picture page.
#include "app/shell/ProductRegister.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/DataSource.h"
#include "platform/ui/Forms.h"

#include <map>
#include <memory>
#include <string>

class QLabel;
class QListWidget;

namespace report {
class BarcodeWidget;
}

namespace ui {
class TButton;
class TComboBox;
class TDBGrid;
class TDBNavigator;
class TEdit;
class TPageControl;
class TRadioGroup;
class TSpeedButton;
} // namespace ui

class TRef_Part_Pict : public ui::TForm {
    Q_OBJECT
public:
    explicit TRef_Part_Pict(QWidget* parent = nullptr);
    ~TRef_Part_Pict() override;

    products::TProductRegister& Logic() { return *logic_; }
    ui::TEdit& BoxOf(const std::string& column) { return *boxes_.at(column); }
    QLabel& StockLabel() { return *stock_; }
    QLabel& PictureLabel() { return *pictureName_; }
    QLabel& PictureView() { return *picture_; }
    report::BarcodeWidget& Barcode() { return *barcode_; }

    // The toolbar's handlers.
    void SpeedButton1Click();   // add
    void SpeedButton9Click();   // add copy
    void SpeedButton3Click();   // edit
    void SpeedButton4Click();   // delete
    void SpeedButton7Click();   // picture page
    void SpeedButton11Click();  // refresh
    void SpeedButton6Click();   // cancel
    void Button8Click();        // save
    void SpeedButton5Click();   // search page
    void Button1Click();        // EAN-13 labels
    void Button3Click();        // other labels

private:
    void BuildWindow();
    void FirstActivate();
    // Shows what the logic holds.
    void Fill();
    void SetState();
    void ApplyFocus();
    void ReturnFocus(const std::string& column);
    void FocusBox(const std::string& column);

    TKVXDatabase database_;
    std::unique_ptr<products::TProductRegister> logic_;
    fw::TDataSource source_;
    bool filling_ = false;
    bool returning_ = false;
    std::map<std::string, ui::TEdit*> boxes_;
    ui::TComboBox* group_ = nullptr;
    QLabel* groupLabels_[3] = {nullptr, nullptr, nullptr};
    QLabel* stock_ = nullptr;
    QLabel* pictureName_ = nullptr;
    QLabel* picture_ = nullptr;
    report::BarcodeWidget* barcode_ = nullptr;
    ui::TRadioGroup* autoDigit_ = nullptr;
    ui::TPageControl* pages_ = nullptr;
    ui::TDBNavigator* navigator_ = nullptr;
    ui::TDBGrid* searchGrid_ = nullptr;
    ui::TRadioGroup* searchBy_ = nullptr;
    ui::TEdit* searchText_ = nullptr;
    QListWidget* files_ = nullptr;
    QLabel* preview_ = nullptr;
    QString clicked_;
    std::map<std::string, QWidget*> tools_;
    ui::TButton* save_ = nullptr;
};
